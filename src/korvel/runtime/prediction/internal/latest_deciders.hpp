// Which comparators decide on the latest settling record alone.
//
// The built-in comparators read only the content of the latest settling record, so a derivation
// that has already selected a ledger may hand them that one record: the same outcome, without
// copying the settling records or selecting them a second time.
#pragma once

#include "korvel/runtime/prediction/comparison.hpp"

namespace korvel::runtime::prediction::internal {

// Whether `comparator` is exactly one of the built-in comparators. A subclass may decide on more
// than the latest record, so only the built-in classes themselves qualify.
bool decides_on_latest_alone(const Comparator& comparator);

}  // namespace korvel::runtime::prediction::internal
