#include "korvel/runtime/prediction/internal/ledger_selection.hpp"

#include <algorithm>

#include "korvel/runtime/prediction/selection.hpp"

namespace korvel::runtime::prediction::internal {

LedgerSelection select_ledger(std::span<const Evidence> ledger, const Falsifier& falsifier,
                              const Window& window) {
  const auto& required = falsifier.required_source_types();
  LedgerSelection selection;
  selection.usable.reserve(ledger.size());
  selection.settling.reserve(ledger.size());
  for (const Evidence& item : ledger) {
    if (!(window.opens_at <= item.event_at() && item.event_at() <= window.horizon_at)) continue;
    if (!std::any_of(required.begin(), required.end(),
                     [&](const std::string& type) { return type == item.source_type(); })) {
      continue;
    }
    selection.usable.push_back(&item);
    if (settles(item.grade())) selection.settling.push_back(&item);
  }
  return selection;
}

const Evidence* latest_of(std::span<const Evidence* const> items) {
  const Evidence* kept = nullptr;
  for (const Evidence* item : items) {
    if (!kept || evidence_order_less(*kept, *item)) kept = item;
  }
  return kept;
}

std::optional<Timestamp> earliest_observed(std::span<const Evidence* const> items) {
  std::optional<Timestamp> earliest;
  for (const Evidence* item : items) {
    if (!earliest || item->observed_at() < *earliest) earliest = item->observed_at();
  }
  return earliest;
}

EvidenceGrade highest_grade_of(const LedgerSelection& selection) {
  if (!selection.settling.empty()) return selection.settling.front()->grade();
  const bool inferred =
      std::any_of(selection.usable.begin(), selection.usable.end(),
                  [](const Evidence* item) { return item->grade() == EvidenceGrade::INFERRED; });
  return inferred ? EvidenceGrade::INFERRED : EvidenceGrade::UNKNOWN;
}

std::vector<Evidence> copies_of(std::span<const Evidence* const> items) {
  std::vector<Evidence> out;
  out.reserve(items.size());
  for (const Evidence* item : items) out.push_back(*item);
  return out;
}

}  // namespace korvel::runtime::prediction::internal
