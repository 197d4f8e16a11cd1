#include "korvel/runtime/prediction/contradiction.hpp"

#include <fmt/format.h>

#include "korvel/host/text.hpp"

namespace korvel::runtime::prediction {
namespace {

[[noreturn]] void refuse(std::string message) {
  throw PredictionValidationError(std::move(message));
}

ContradictionSourceFields checked(ContradictionSourceFields f) {
  if (f.lesson_id.empty()) {
    refuse(fmt::format(
        "lesson_id is {}: the id is the only handle a reviewer has on the lesson that opposed "
        "this candidate",
        host::repr_string(f.lesson_id)));
  }
  return f;
}

UnevaluatedLessonFields checked(UnevaluatedLessonFields f) {
  if (f.lesson_id.empty()) {
    refuse(fmt::format(
        "lesson_id is {}: an unread lesson that cannot be named is a warning nobody can act on",
        host::repr_string(f.lesson_id)));
  }
  return f;
}

ContradictionEvidenceFields checked(ContradictionEvidenceFields f) {
  if (f.verdict == ContradictionVerdict::OPPOSED && f.sources.empty()) {
    refuse(
        "verdict is OPPOSED with no source: the whole point of the veto rule is that a policy can "
        "tell weak evidence from strong, and an opposition naming nothing carries neither "
        "provenance nor strength");
  }
  if (f.verdict != ContradictionVerdict::OPPOSED && !f.sources.empty()) {
    refuse(fmt::format(
        "verdict is {} while naming {} opposing lesson(s): a source is what OPPOSED means, so "
        "this report disagrees with itself",
        host::repr_string(host::to_string(f.verdict)), f.sources.size()));
  }
  if (f.verdict == ContradictionVerdict::PASSED && !f.unevaluated.empty()) {
    refuse(fmt::format(
        "verdict is PASSED while naming {} lesson(s) nothing could read: PASSED is the claim that "
        "the whole corpus was compared, and a partly-read corpus is NOT_EVALUATED",
        f.unevaluated.size()));
  }
  return f;
}

}  // namespace

ContradictionSource::ContradictionSource(ContradictionSourceFields fields)
    : RecordHandle(checked(std::move(fields))) {}
std::string ContradictionSource::repr() const {
  return internal::named_repr("ContradictionSource", fields());
}

UnevaluatedLesson::UnevaluatedLesson(UnevaluatedLessonFields fields)
    : RecordHandle(checked(std::move(fields))) {}
std::string UnevaluatedLesson::repr() const {
  return internal::named_repr("UnevaluatedLesson", fields());
}

ContradictionEvidence::ContradictionEvidence(ContradictionEvidenceFields fields)
    : RecordHandle(checked(std::move(fields))) {}

EvidenceStrength ContradictionEvidence::strength() const {
  for (const ContradictionSource& source : sources()) {
    if (source.strength() == EvidenceStrength::STRONG) return EvidenceStrength::STRONG;
  }
  return sources().empty() ? EvidenceStrength::NONE : EvidenceStrength::WEAK;
}

std::string ContradictionEvidence::repr() const {
  return internal::named_repr("ContradictionEvidence", fields());
}

}  // namespace korvel::runtime::prediction
