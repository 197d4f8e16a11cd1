// The read model of one prediction: the stored record beside everything derived from it, its
// evidence and the clock at the moment of reading. Never stored.
//
// Its one checked invariant is the one the lesson gate counts on: a SETTLED view carries the
// moment it settled, and any other view carries none.
//
//   PredictionView view({.prediction = p, .status = PredictionStatus::SETTLED,
//                        .verdict = Verdict::CORRECT, .settled_at = at});
//   view.settled_at();  // at
#pragma once

#include <cstdint>
#include <optional>

#include "korvel/host/value.hpp"
#include "korvel/runtime/prediction/records.hpp"
#include "korvel/runtime/prediction/rows.hpp"

namespace korvel::runtime::prediction {

struct PredictionViewFields {
  std::optional<Prediction> prediction{};
  PredictionStatus status = PredictionStatus::PENDING;
  Verdict verdict = Verdict::UNKNOWN;
  std::optional<double> error{};
  PredictionErrorKind error_kind = PredictionErrorKind::UNKNOWN;
  std::optional<double> calibrated_confidence{};
  CalibrationBasis calibration_basis = CalibrationBasis::NO_MAP;
  std::optional<CalibratedPrior> prior_at_creation{};
  std::int64_t evidence_count = 0;
  EvidenceGrade highest_grade = EvidenceGrade::UNKNOWN;
  bool self_observed = false;
  std::int64_t unusable_evidence_count = 0;
  std::optional<Timestamp> settled_at{};
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(PredictionViewFields, (),
                      (prediction, status, verdict, error, error_kind, calibrated_confidence,
                       calibration_basis, prior_at_creation, evidence_count, highest_grade,
                       self_observed, unusable_evidence_count, settled_at, metadata))
KORVEL_RECORD_EQUALITY(PredictionViewFields)

// A derived view. Raises PredictionValidationError when `status` is SETTLED without
// `settled_at`, or another status comes with one.
class PredictionView : public internal::RecordHandle<PredictionViewFields> {
 public:
  explicit PredictionView(PredictionViewFields fields);

  // The prediction described; a view is always built with one.
  const Prediction& prediction() const { return fields().prediction.value(); }
  PredictionStatus status() const noexcept { return fields().status; }
  Verdict verdict() const noexcept { return fields().verdict; }
  const std::optional<double>& error() const noexcept { return fields().error; }
  PredictionErrorKind error_kind() const noexcept { return fields().error_kind; }
  const std::optional<double>& calibrated_confidence() const noexcept {
    return fields().calibrated_confidence;
  }
  CalibrationBasis calibration_basis() const noexcept { return fields().calibration_basis; }
  const std::optional<CalibratedPrior>& prior_at_creation() const noexcept {
    return fields().prior_at_creation;
  }
  std::int64_t evidence_count() const noexcept { return fields().evidence_count; }
  EvidenceGrade highest_grade() const noexcept { return fields().highest_grade; }
  bool self_observed() const noexcept { return fields().self_observed; }
  std::int64_t unusable_evidence_count() const noexcept { return fields().unusable_evidence_count; }
  const std::optional<Timestamp>& settled_at() const noexcept { return fields().settled_at; }
  const Value& metadata() const noexcept { return fields().metadata; }

  std::string repr() const;
};

// A view, or a prediction whose view could not be derived.
using ViewRow = RowOf<PredictionView>;

}  // namespace korvel::runtime::prediction
