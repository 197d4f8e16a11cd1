// Lessons from settled predictions: the gate that writes one, quarantined, only on a quorum of
// independent settled support and a complete contradiction check, and the exit that lets a
// quarantined lesson go only on later support independent of what founded it.
//
// Support counts only inside the caller's namespace. Two supporting predictions count apart
// only when they come from different independence groups (one hypothesis set is one group; a
// prediction outside any set is its own) and carry different reference classes.
//
//   LessonGate gate(sink, checker);
//   LessonGateResult r = co_await gate.evaluate(
//       LessonCandidate({.lesson = "check the cache first", .tenant = "acme",
//                        .subject = LessonSubject::ERROR,
//                        .error_kind = PredictionErrorKind::WRONG_ASSUMPTION}),
//       view_rows);  // rows from the prediction runtime's list
//   if (r.promoted()) remember(*r.lesson_id());
//   LessonPromotionResult exit = evaluate_quarantine_exit(
//       QuarantinedLesson({.id = *r.lesson_id(), .tenant = "acme", .written_at = now,
//                          .founding_prediction_ids = r.supporting_ids()}),
//       later_rows);
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/runtime/prediction/contradiction.hpp"
#include "korvel/runtime/prediction/view.hpp"

namespace korvel::runtime::prediction {

// The default quorum of independent settled supports, for the gate and for the exit.
inline constexpr std::int64_t DEFAULT_LESSON_MIN_SUPPORT = 2;
// The source reliability every lesson is written with: it enters memory quarantined.
inline constexpr double QUARANTINE_RELIABILITY = 0.1;
// The source reliability a promotion hands back for the lesson.
inline constexpr double PROMOTED_RELIABILITY = 0.5;
// The logger the gate warns on when its quorum is disabled.
inline constexpr std::string_view LESSON_LOGGER_NAME = "korvel.runtime.prediction.lesson";

// Which arm of the gate counts support: one error kind, or correct verdicts.
enum class LessonSubject { ERROR, SUCCESS };
BOOST_DESCRIBE_ENUM(LessonSubject, ERROR, SUCCESS)

// The category a lesson is written under ("planning_error", "success").
enum class LessonCategory { PLANNING_ERROR, SUCCESS };
BOOST_DESCRIBE_ENUM(LessonCategory, PLANNING_ERROR, SUCCESS)

// Why the gate wrote a lesson or refused it.
enum class LessonGateReason {
  PROMOTED,
  NO_SETTLED_SUPPORT,
  ERROR_KIND_UNCLASSIFIED,
  TOO_FEW_INDEPENDENT_SUPPORTS,
  CONTRADICTS_VALIDATED_LESSON,
  CONTRADICTION_NOT_EVALUATED,
  CONTRADICTION_VERDICT_UNRECOGNISED
};
BOOST_DESCRIBE_ENUM(LessonGateReason, PROMOTED, NO_SETTLED_SUPPORT, ERROR_KIND_UNCLASSIFIED,
                    TOO_FEW_INDEPENDENT_SUPPORTS, CONTRADICTS_VALIDATED_LESSON,
                    CONTRADICTION_NOT_EVALUATED, CONTRADICTION_VERDICT_UNRECOGNISED)

// Why the exit let a lesson leave quarantine or kept it there. PROMOTION_NOT_APPLIED is for
// callers that record a promotion they did not apply; the exit never returns it.
enum class LessonPromotionReason {
  PROMOTED,
  NO_PROVENANCE,
  FOUNDING_KIND_UNRESOLVED,
  TOO_FEW_SUBSEQUENT_SUPPORTS,
  PROMOTION_NOT_APPLIED
};
BOOST_DESCRIBE_ENUM(LessonPromotionReason, PROMOTED, NO_PROVENANCE, FOUNDING_KIND_UNRESOLVED,
                    TOO_FEW_SUBSEQUENT_SUPPORTS, PROMOTION_NOT_APPLIED)

// `value` must not be negative ("<name> is -1: a count cannot be negative").
void require_count(std::string_view name, std::int64_t value);
// `value` must be present, finite and in [0.0, 1.0] (PredictionValidationError otherwise).
void require_probability(std::string_view name, std::optional<double> value);

struct LessonCandidateFields {
  std::string lesson{};
  std::optional<std::string> tenant{};
  LessonSubject subject = LessonSubject::ERROR;
  std::optional<PredictionErrorKind> error_kind{};
  bool operator==(const LessonCandidateFields&) const = default;
};
BOOST_DESCRIBE_STRUCT(LessonCandidateFields, (), (lesson, tenant, subject, error_kind))

// A lesson a host proposes: non-empty text, a namespace that resolves, and an error kind on
// exactly the ERROR lessons. Refused with PredictionValidationError (an explicit "__default__"
// tenant with the tenancy rules' ValueError).
class LessonCandidate : public internal::RecordHandle<LessonCandidateFields> {
 public:
  explicit LessonCandidate(LessonCandidateFields fields);
  const std::string& lesson() const noexcept { return fields().lesson; }
  const std::optional<std::string>& tenant() const noexcept { return fields().tenant; }
  LessonSubject subject() const noexcept { return fields().subject; }
  const std::optional<PredictionErrorKind>& error_kind() const noexcept {
    return fields().error_kind;
  }
  std::string repr() const;
};

// How a sink is to file a written lesson.
struct LessonRecordOptions {
  std::optional<std::vector<std::string>> derived_from{};
  std::optional<double> source_reliability{};
};

// Where the gate writes a lesson; the host supplies it (the experience log has this shape).
class LessonSink {
 public:
  virtual ~LessonSink() = default;
  // Writes `lesson` under `category` ("planning_error" or "success") in namespace `tenant` and
  // returns the new record's id, which must be non-empty.
  virtual async::Task<std::string> record(std::string lesson, std::string category,
                                          std::string tenant, LessonRecordOptions options) = 0;
};

// Says whether written lessons oppose a candidate's text; the host supplies it.
class ContradictionChecker {
 public:
  virtual ~ContradictionChecker() = default;
  virtual async::Task<ContradictionEvidence> check(std::string candidate,
                                                   std::optional<std::string> tenant) = 0;
};

struct QuarantinedLessonFields {
  std::string id{};
  std::optional<std::string> tenant{};
  Timestamp written_at{};
  std::vector<std::string> founding_prediction_ids{};
  bool operator==(const QuarantinedLessonFields&) const = default;
};
BOOST_DESCRIBE_STRUCT(QuarantinedLessonFields, (),
                      (id, tenant, written_at, founding_prediction_ids))

// A lesson the gate wrote, as the host describes it to the exit: a non-empty id, a namespace
// that resolves, and founding ids that each name something.
class QuarantinedLesson : public internal::RecordHandle<QuarantinedLessonFields> {
 public:
  explicit QuarantinedLesson(QuarantinedLessonFields fields);
  const std::string& id() const noexcept { return fields().id; }
  const std::optional<std::string>& tenant() const noexcept { return fields().tenant; }
  const Timestamp& written_at() const noexcept { return fields().written_at; }
  const std::vector<std::string>& founding_prediction_ids() const noexcept {
    return fields().founding_prediction_ids;
  }
  std::string repr() const;
};

struct LessonPromotionResultFields {
  std::string lesson_id{};
  bool promoted = false;
  LessonPromotionReason reason = LessonPromotionReason::NO_PROVENANCE;
  std::optional<PredictionErrorKind> error_kind{};
  std::vector<std::string> supporting_ids{};
  std::int64_t independent_support = 0;
  std::int64_t predates_lesson = 0;
  std::int64_t shares_a_founding_group = 0;
  std::int64_t foreign_tenant_views = 0;
  std::int64_t unreadable_views = 0;
  std::optional<double> source_reliability{};
  bool operator==(const LessonPromotionResultFields&) const = default;
};
BOOST_DESCRIBE_STRUCT(LessonPromotionResultFields, (),
                      (lesson_id, promoted, reason, error_kind, supporting_ids, independent_support,
                       predates_lesson, shares_a_founding_group, foreign_tenant_views,
                       unreadable_views, source_reliability))

// The exit's answer. A promotion has reason PROMOTED, support, a classified kind and a
// reliability; a refusal has neither PROMOTED nor a reliability; counts are not negative.
class LessonPromotionResult : public internal::RecordHandle<LessonPromotionResultFields> {
 public:
  explicit LessonPromotionResult(LessonPromotionResultFields fields);
  const std::string& lesson_id() const noexcept { return fields().lesson_id; }
  bool promoted() const noexcept { return fields().promoted; }
  LessonPromotionReason reason() const noexcept { return fields().reason; }
  const std::optional<PredictionErrorKind>& error_kind() const noexcept {
    return fields().error_kind;
  }
  const std::vector<std::string>& supporting_ids() const noexcept {
    return fields().supporting_ids;
  }
  std::int64_t independent_support() const noexcept { return fields().independent_support; }
  std::int64_t predates_lesson() const noexcept { return fields().predates_lesson; }
  std::int64_t shares_a_founding_group() const noexcept { return fields().shares_a_founding_group; }
  std::int64_t foreign_tenant_views() const noexcept { return fields().foreign_tenant_views; }
  std::int64_t unreadable_views() const noexcept { return fields().unreadable_views; }
  const std::optional<double>& source_reliability() const noexcept {
    return fields().source_reliability;
  }
  std::string repr() const;
};

struct LessonGateResultFields {
  bool promoted = false;
  LessonGateReason reason = LessonGateReason::NO_SETTLED_SUPPORT;
  std::vector<std::string> supporting_ids{};
  std::optional<std::string> lesson_id{};
  std::optional<double> source_reliability{};
  std::int64_t independent_support = 0;
  std::int64_t foreign_tenant_views = 0;
  std::int64_t unreadable_views = 0;
  std::optional<ContradictionEvidence> contradiction{};
  bool operator==(const LessonGateResultFields&) const = default;
};
BOOST_DESCRIBE_STRUCT(LessonGateResultFields, (),
                      (promoted, reason, supporting_ids, lesson_id, source_reliability,
                       independent_support, foreign_tenant_views, unreadable_views, contradiction))

// The gate's answer. A promotion has reason PROMOTED, the written id, support and a
// reliability; a refusal has none of the three; a CONTRADICTS_VALIDATED_LESSON refusal carries
// strong evidence.
class LessonGateResult : public internal::RecordHandle<LessonGateResultFields> {
 public:
  explicit LessonGateResult(LessonGateResultFields fields);
  bool promoted() const noexcept { return fields().promoted; }
  LessonGateReason reason() const noexcept { return fields().reason; }
  const std::vector<std::string>& supporting_ids() const noexcept {
    return fields().supporting_ids;
  }
  const std::optional<std::string>& lesson_id() const noexcept { return fields().lesson_id; }
  const std::optional<double>& source_reliability() const noexcept {
    return fields().source_reliability;
  }
  std::int64_t independent_support() const noexcept { return fields().independent_support; }
  std::int64_t foreign_tenant_views() const noexcept { return fields().foreign_tenant_views; }
  std::int64_t unreadable_views() const noexcept { return fields().unreadable_views; }
  const std::optional<ContradictionEvidence>& contradiction() const noexcept {
    return fields().contradiction;
  }
  std::string repr() const;
};

}  // namespace korvel::runtime::prediction

KORVEL_PREDICTION_RECORD_CODEC(LessonCandidate)
KORVEL_PREDICTION_RECORD_CODEC(QuarantinedLesson)
KORVEL_PREDICTION_RECORD_CODEC(LessonPromotionResult)
KORVEL_PREDICTION_RECORD_CODEC(LessonGateResult)

namespace korvel::runtime::prediction {

struct LessonGateOptions {
  std::int64_t min_support = DEFAULT_LESSON_MIN_SUPPORT;
};

// The one door from settled predictions to long-term memory. Layers, cheapest first: settled
// support in the candidate's namespace, a classified error kind, the quorum, then the checker
// (asked once), then the sink (called once). Refusals are results; errors are raised only for
// a broken collaborator contract.
class LessonGate {
 public:
  // PredictionValidationError for a quorum below 1; a quorum of 1 is built with a warning.
  LessonGate(std::shared_ptr<LessonSink> sink, std::shared_ptr<ContradictionChecker> checker,
             LessonGateOptions options = {});

  async::Task<LessonGateResult> evaluate(LessonCandidate candidate,
                                         std::vector<ViewRow> views) const;

 private:
  std::shared_ptr<LessonSink> sink_;
  std::shared_ptr<ContradictionChecker> checker_;
  std::int64_t min_support_;
};

struct QuarantineExitOptions {
  std::int64_t min_support = DEFAULT_LESSON_MIN_SUPPORT;
};

// Whether `lesson` may leave quarantine on `views`: settled predictions of its namespace with
// its founding kind that settled after it was written, outside its founding groups, reaching
// the quorum of independent supports. Decides only; writes nothing.
LessonPromotionResult evaluate_quarantine_exit(const QuarantinedLesson& lesson,
                                               std::span<const ViewRow> views,
                                               QuarantineExitOptions options = {});

}  // namespace korvel::runtime::prediction
