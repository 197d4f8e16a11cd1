// A prediction's read model derived in one pass over its ledger.
//
// The same steps, in the same order, as the public derivation functions (so the first failure
// is the same one), but with the ledger selected once and shared by all of them.
#pragma once

#include <span>

#include "korvel/runtime/prediction/comparison.hpp"
#include "korvel/runtime/prediction/internal/ledger_selection.hpp"
#include "korvel/runtime/prediction/view.hpp"

namespace korvel::runtime::prediction::internal {

// `derive_verdict` on a ledger already selected, `latest` being the latest of its settling
// records (null when none settles).
ComparisonOutcome verdict_of(const Prediction& prediction, std::span<const Evidence> ledger,
                             const LedgerSelection& selection, const Evidence* latest,
                             const Comparator& comparator, const Timestamp& now);

// `derive_status` knowing whether anything settles.
PredictionStatus status_of(const Prediction& prediction, bool settled, const Timestamp& now);

// The view of `prediction` over `ledger` at `now`: verdict by `comparator`, no calibration, the
// prior the prediction was created with.
PredictionView derive_view(const Prediction& prediction, std::span<const Evidence> ledger,
                           const Comparator& comparator, const Timestamp& now);

}  // namespace korvel::runtime::prediction::internal
