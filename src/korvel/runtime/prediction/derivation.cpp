#include "korvel/runtime/prediction/derivation.hpp"

#include <fmt/format.h>

#include "korvel/host/text.hpp"
#include "korvel/runtime/prediction/selection.hpp"

namespace korvel::runtime::prediction {

EvidenceGrade highest_grade(std::span<const Evidence> evidence, const Falsifier& falsifier,
                            const Window& window) {
  bool saw_inferred = false;
  for (const Evidence& item : usable_evidence(evidence, falsifier, window)) {
    if (settles(item.grade())) return item.grade();
    if (item.grade() == EvidenceGrade::INFERRED) saw_inferred = true;
  }
  return saw_inferred ? EvidenceGrade::INFERRED : EvidenceGrade::UNKNOWN;
}

PredictionStatus derive_status(const Prediction& prediction, std::span<const Evidence> evidence,
                               const Timestamp& now) {
  if (prediction.abandoned_reason()) return PredictionStatus::ABANDONED;
  if (!settling_evidence(evidence, prediction.falsifier(), prediction.window()).empty()) {
    return PredictionStatus::SETTLED;
  }
  if (now > prediction.horizon_at()) return PredictionStatus::OVERDUE;
  return PredictionStatus::PENDING;
}

ComparisonOutcome derive_verdict(const Prediction& prediction, std::span<const Evidence> evidence,
                                 const Comparator& comparator, const Timestamp& now) {
  const std::vector<Evidence> settling =
      settling_evidence(evidence, prediction.falsifier(), prediction.window());
  if (settling.empty()) return ComparisonOutcome(Verdict::UNKNOWN);
  return wrap_foreign_errors<PredictionComparatorError>(
      [&] { return comparator.decide(settling, prediction.falsifier(), prediction.window(), now); },
      [&](const std::string& error_class, const std::string& message) {
        return fmt::format("comparator {} ({}) raised {}: {}",
                           host::repr_string(prediction.falsifier().comparator()),
                           comparator.class_name(), error_class, message);
      });
}

PredictionErrorKind derive_error_kind(std::span<const Evidence> evidence,
                                      const Falsifier& falsifier, const Window& window) {
  const std::vector<Evidence> settling = settling_evidence(evidence, falsifier, window);
  if (settling.empty()) return PredictionErrorKind::UNKNOWN;
  return latest_evidence(settling).error_kind();
}

}  // namespace korvel::runtime::prediction
