#include "korvel/runtime/prediction/derivation.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "korvel/host/text.hpp"
#include "korvel/runtime/prediction/internal/latest_deciders.hpp"
#include "korvel/runtime/prediction/internal/view_derivation.hpp"

namespace korvel::runtime::prediction {

namespace internal {

ComparisonOutcome verdict_of(const Prediction& prediction, std::span<const Evidence> ledger,
                             const LedgerSelection& selection, const Evidence* latest,
                             const Comparator& comparator, const Timestamp& now) {
  if (!latest) return ComparisonOutcome(Verdict::UNKNOWN);
  // A comparator reads a contiguous run of records: the ledger itself when every record settles,
  // else copies of the settling ones; a built-in reads the latest settling record alone, which
  // lies in the ledger itself.
  const bool latest_alone = decides_on_latest_alone(comparator);
  std::vector<Evidence> copies;
  std::span<const Evidence> settling = ledger;
  if (!latest_alone && selection.settling.size() != ledger.size()) {
    copies = copies_of(selection.settling);
    settling = copies;
  }
  return wrap_foreign_errors<PredictionComparatorError>(
      [&] {
        if (latest_alone) settling = std::span<const Evidence>(latest, 1);
        return comparator.decide(settling, prediction.falsifier(), prediction.window(), now);
      },
      [&](const std::string& error_class, const std::string& message) {
        return fmt::format("comparator {} ({}) raised {}: {}",
                           host::repr_string(prediction.falsifier().comparator()),
                           comparator.class_name(), error_class, message);
      });
}

PredictionStatus status_of(const Prediction& prediction, bool settled, const Timestamp& now) {
  if (prediction.abandoned_reason()) return PredictionStatus::ABANDONED;
  if (settled) return PredictionStatus::SETTLED;
  if (now > prediction.horizon_at()) return PredictionStatus::OVERDUE;
  return PredictionStatus::PENDING;
}

PredictionView derive_view(const Prediction& prediction, std::span<const Evidence> ledger,
                           const Comparator& comparator, const Timestamp& now) {
  const LedgerSelection selection =
      select_ledger(ledger, prediction.falsifier(), prediction.window());
  const Evidence* latest = latest_of(selection.settling);
  const ComparisonOutcome outcome =
      verdict_of(prediction, ledger, selection, latest, comparator, now);
  const bool self_observed = std::any_of(
      selection.settling.begin(), selection.settling.end(),
      [&](const Evidence* item) { return item->observer() == prediction.created_by(); });
  const PredictionStatus status = status_of(prediction, latest != nullptr, now);
  const EvidenceGrade highest = highest_grade_of(selection);
  return PredictionView({
      .prediction = prediction,
      .status = status,
      .verdict = outcome.verdict(),
      .error = outcome.error(),
      .error_kind = latest ? latest->error_kind() : PredictionErrorKind::UNKNOWN,
      .calibrated_confidence = std::nullopt,
      .calibration_basis = CalibrationBasis::NO_MAP,
      .prior_at_creation = prediction.prior_at_creation(),
      .evidence_count = static_cast<std::int64_t>(ledger.size()),
      .highest_grade = highest,
      .self_observed = self_observed,
      .unusable_evidence_count = static_cast<std::int64_t>(ledger.size() - selection.usable.size()),
      .settled_at = status == PredictionStatus::SETTLED ? earliest_observed(selection.settling)
                                                        : std::nullopt,
  });
}

}  // namespace internal

EvidenceGrade highest_grade(std::span<const Evidence> evidence, const Falsifier& falsifier,
                            const Window& window) {
  return internal::highest_grade_of(internal::select_ledger(evidence, falsifier, window));
}

PredictionStatus derive_status(const Prediction& prediction, std::span<const Evidence> evidence,
                               const Timestamp& now) {
  if (prediction.abandoned_reason()) return PredictionStatus::ABANDONED;
  const internal::LedgerSelection selection =
      internal::select_ledger(evidence, prediction.falsifier(), prediction.window());
  return internal::status_of(prediction, !selection.settling.empty(), now);
}

ComparisonOutcome derive_verdict(const Prediction& prediction, std::span<const Evidence> evidence,
                                 const Comparator& comparator, const Timestamp& now) {
  const internal::LedgerSelection selection =
      internal::select_ledger(evidence, prediction.falsifier(), prediction.window());
  return internal::verdict_of(prediction, evidence, selection,
                              internal::latest_of(selection.settling), comparator, now);
}

PredictionErrorKind derive_error_kind(std::span<const Evidence> evidence,
                                      const Falsifier& falsifier, const Window& window) {
  const internal::LedgerSelection selection = internal::select_ledger(evidence, falsifier, window);
  const Evidence* latest = internal::latest_of(selection.settling);
  return latest ? latest->error_kind() : PredictionErrorKind::UNKNOWN;
}

}  // namespace korvel::runtime::prediction
