// The contradiction report a lesson candidate carries: which written lessons oppose it, with
// what standing, and which lessons the checker failed to read.
//
// A report agrees with itself or is refused: OPPOSED names at least one opposing lesson, the
// other verdicts name none, and PASSED names no unread lesson. Its strength is STRONG exactly
// when an opposing lesson has a strong standing, so weak lessons never veto the ones that would
// correct them.
//
//   ContradictionEvidence report({.verdict = ContradictionVerdict::OPPOSED,
//                                 .sources = {ContradictionSource({.lesson_id = "l-1",
//                                             .status = LessonStatus::VALIDATED})}});
//   report.strength();  // EvidenceStrength::STRONG
#pragma once

#include <string>
#include <vector>

#include "korvel/runtime/prediction/records.hpp"

namespace korvel::runtime::prediction {

struct ContradictionSourceFields {
  std::string lesson_id{};
  LessonStatus status = LessonStatus::UNKNOWN;
  std::string method{};
  std::string reason{};
  std::vector<std::string> derived_from{};
  bool operator==(const ContradictionSourceFields&) const = default;
};
BOOST_DESCRIBE_STRUCT(ContradictionSourceFields, (),
                      (lesson_id, status, method, reason, derived_from))

// One written lesson that opposes the candidate; its id must not be empty.
class ContradictionSource : public internal::RecordHandle<ContradictionSourceFields> {
 public:
  explicit ContradictionSource(ContradictionSourceFields fields);
  const std::string& lesson_id() const noexcept { return fields().lesson_id; }
  LessonStatus status() const noexcept { return fields().status; }
  const std::string& method() const noexcept { return fields().method; }
  const std::string& reason() const noexcept { return fields().reason; }
  const std::vector<std::string>& derived_from() const noexcept { return fields().derived_from; }
  // The strength of the lesson's standing.
  EvidenceStrength strength() const { return lesson_evidence_strength(status()); }
  std::string repr() const;
};

struct UnevaluatedLessonFields {
  std::string lesson_id{};
  LessonStatus status = LessonStatus::UNKNOWN;
  bool operator==(const UnevaluatedLessonFields&) const = default;
};
BOOST_DESCRIBE_STRUCT(UnevaluatedLessonFields, (), (lesson_id, status))

// One written lesson the checker could not read; its id must not be empty.
class UnevaluatedLesson : public internal::RecordHandle<UnevaluatedLessonFields> {
 public:
  explicit UnevaluatedLesson(UnevaluatedLessonFields fields);
  const std::string& lesson_id() const noexcept { return fields().lesson_id; }
  LessonStatus status() const noexcept { return fields().status; }
  EvidenceStrength strength() const { return lesson_evidence_strength(status()); }
  std::string repr() const;
};

}  // namespace korvel::runtime::prediction

KORVEL_PREDICTION_RECORD_CODEC(ContradictionSource)
KORVEL_PREDICTION_RECORD_CODEC(UnevaluatedLesson)

namespace korvel::runtime::prediction {

struct ContradictionEvidenceFields {
  ContradictionVerdict verdict = ContradictionVerdict::NOT_EVALUATED;
  std::vector<ContradictionSource> sources{};
  std::vector<UnevaluatedLesson> unevaluated{};
  bool operator==(const ContradictionEvidenceFields&) const = default;
};
BOOST_DESCRIBE_STRUCT(ContradictionEvidenceFields, (), (verdict, sources, unevaluated))

// The whole report; refused when its verdict disagrees with its lists.
class ContradictionEvidence : public internal::RecordHandle<ContradictionEvidenceFields> {
 public:
  explicit ContradictionEvidence(ContradictionEvidenceFields fields);
  ContradictionVerdict verdict() const noexcept { return fields().verdict; }
  const std::vector<ContradictionSource>& sources() const noexcept { return fields().sources; }
  const std::vector<UnevaluatedLesson>& unevaluated() const noexcept {
    return fields().unevaluated;
  }
  // STRONG when a source is strong, WEAK when it names only weak sources, NONE with none.
  EvidenceStrength strength() const;
  std::string repr() const;
};

}  // namespace korvel::runtime::prediction

KORVEL_PREDICTION_RECORD_CODEC(ContradictionEvidence)
