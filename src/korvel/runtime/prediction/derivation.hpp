// What is never stored about a prediction: its status, its verdict with the comparator's error,
// the kind of error behind a settlement, and the highest evidence grade seen. Each is derived
// afresh from the record, its ledger and (for status and verdict) the reading of the clock.
//
//   PredictionStatus status = derive_status(prediction, ledger, now);
//   ComparisonOutcome outcome = derive_verdict(prediction, ledger, *comparator, now);
#pragma once

#include <span>

#include "korvel/runtime/prediction/comparison.hpp"

namespace korvel::runtime::prediction {

// The grade of the first usable settling record; else INFERRED when a usable record is
// inferred; else UNKNOWN.
EvidenceGrade highest_grade(std::span<const Evidence> evidence, const Falsifier& falsifier,
                            const Window& window);

// ABANDONED with a withdrawal reason; else SETTLED with settling evidence; else OVERDUE once
// `now` is past the horizon; else PENDING.
PredictionStatus derive_status(const Prediction& prediction, std::span<const Evidence> evidence,
                               const Timestamp& now);

// UNKNOWN without calling the comparator when nothing settles; else the comparator's outcome on
// the settling evidence. A family error from the comparator passes unchanged; any other ordinary
// error becomes PredictionComparatorError "comparator '<name>' (<Class>) raised <Error>: <msg>"
// with the error as cause.
ComparisonOutcome derive_verdict(const Prediction& prediction, std::span<const Evidence> evidence,
                                 const Comparator& comparator, const Timestamp& now);

// The error kind of the latest settling record, or UNKNOWN when nothing settles.
PredictionErrorKind derive_error_kind(std::span<const Evidence> evidence,
                                      const Falsifier& falsifier, const Window& window);

}  // namespace korvel::runtime::prediction
