#include "korvel/runtime/prediction/vocabulary.hpp"

#include <fmt/format.h>

namespace korvel::runtime::prediction {

int grade_rank(EvidenceGrade grade) {
  switch (grade) {
    case EvidenceGrade::UNKNOWN:
      return 0;
    case EvidenceGrade::INFERRED:
      return 1;
    case EvidenceGrade::OBSERVED:
    case EvidenceGrade::CONFIRMED:
      return 2;
  }
  throw KeyError(fmt::format("{}", static_cast<int>(grade)));
}

bool outranks(EvidenceGrade a, EvidenceGrade b) { return grade_rank(a) > grade_rank(b); }

bool settles(EvidenceGrade grade) { return grade_rank(grade) >= SETTLING_RANK; }

std::optional<PredictionStatus> coerce_status(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  if (auto member = host::try_parse<PredictionStatus>(*value)) return member;
  throw PredictionValidationError(fmt::format(
      "{} is not a prediction status; expected one of {} or None for the union. A status that is "
      "not a member must be refused rather than dispatched on: it compares equal to nothing, so "
      "every identity branch misses it and the answer becomes whichever branch is last",
      host::repr_string(*value), value_list<PredictionStatus>()));
}

bool is_unclassified(PredictionErrorKind kind) {
  return kind == PredictionErrorKind::UNKNOWN || kind == PredictionErrorKind::OTHER;
}

EvidenceStrength lesson_evidence_strength(LessonStatus status) {
  switch (status) {
    case LessonStatus::QUARANTINED:
    case LessonStatus::NEEDS_REVIEW:
    case LessonStatus::UNKNOWN:
      return EvidenceStrength::WEAK;
    case LessonStatus::VALIDATED:
    case LessonStatus::CONFIRMED:
      return EvidenceStrength::STRONG;
  }
  throw PredictionValidationError(fmt::format(
      "status {} is a LessonStatus this map has no side for: a member that is neither weak nor "
      "strong would take whichever branch is last, and one of those branches grants veto "
      "authority over a promotion",
      static_cast<int>(status)));
}

bool is_numeric_comparator(std::string_view comparator) {
  return comparator == Comparators::NUMERIC;
}

}  // namespace korvel::runtime::prediction
