// The evidence a falsifier and window select from a ledger, as positions in the ledger itself.
//
// One pass that every derivation of a view reads, where the public filters of selection.hpp hand
// back a copy per call. Pointers stay valid while the ledger does.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "korvel/runtime/prediction/records.hpp"

namespace korvel::runtime::prediction::internal {

struct LedgerSelection {
  std::vector<const Evidence*> usable;    // in the window, of a required source type; in order
  std::vector<const Evidence*> settling;  // of those, the ones whose grade settles; in order
};

// Compares each record's event_at with the window edges in ledger order, as `in_window` does, so
// the first record of the other time kind raises the same TypeError.
LedgerSelection select_ledger(std::span<const Evidence> ledger, const Falsifier& falsifier,
                              const Window& window);

// The greatest of `items` in the evidence order (the first of equals), or null for none.
const Evidence* latest_of(std::span<const Evidence* const> items);

// The earliest observed_at of `items` (the first of equals), or absent for none.
std::optional<Timestamp> earliest_observed(std::span<const Evidence* const> items);

// The grade of the first settling record; else INFERRED when a usable record is inferred; else
// UNKNOWN.
EvidenceGrade highest_grade_of(const LedgerSelection& selection);

// Copies of the selected records, in order.
std::vector<Evidence> copies_of(std::span<const Evidence* const> items);

}  // namespace korvel::runtime::prediction::internal
