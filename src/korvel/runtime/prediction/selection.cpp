#include "korvel/runtime/prediction/selection.hpp"

#include <algorithm>
#include <compare>

#include "korvel/runtime/prediction/internal/ledger_selection.hpp"

namespace korvel::runtime::prediction {

bool evidence_order_less(const Evidence& a, const Evidence& b) {
  if (a.seq() != b.seq()) return a.seq() < b.seq();
  if (auto c = a.observed_at() <=> b.observed_at(); c != 0) return c < 0;
  if (auto c = a.event_at() <=> b.event_at(); c != 0) return c < 0;
  if (auto c = a.operation_id() <=> b.operation_id(); c != 0) return c < 0;
  if (auto c = host::to_string(a.grade()) <=> host::to_string(b.grade()); c != 0) return c < 0;
  if (auto c = host::to_string(a.error_kind()) <=> host::to_string(b.error_kind()); c != 0) {
    return c < 0;
  }
  if (auto c = a.source_type() <=> b.source_type(); c != 0) return c < 0;
  if (auto c = a.source_id() <=> b.source_id(); c != 0) return c < 0;
  if (auto c = a.observer() <=> b.observer(); c != 0) return c < 0;
  if (a.confidence() != b.confidence()) return a.confidence() < b.confidence();
  return a.content() < b.content();
}

const Evidence& latest_evidence(std::span<const Evidence> items) {
  if (items.empty()) throw ValueError("latest_evidence() arg is an empty sequence");
  const Evidence* kept = &items.front();
  for (const Evidence& item : items.subspan(1)) {
    if (evidence_order_less(*kept, item)) kept = &item;
  }
  return *kept;
}

std::vector<Evidence> in_window(std::span<const Evidence> evidence, const Window& window) {
  std::vector<Evidence> kept;
  for (const Evidence& item : evidence) {
    if (window.opens_at <= item.event_at() && item.event_at() <= window.horizon_at) {
      kept.push_back(item);
    }
  }
  return kept;
}

std::vector<Evidence> usable_evidence(std::span<const Evidence> evidence,
                                      const Falsifier& falsifier, const Window& window) {
  return internal::copies_of(internal::select_ledger(evidence, falsifier, window).usable);
}

std::vector<Evidence> settling_evidence(std::span<const Evidence> evidence,
                                        const Falsifier& falsifier, const Window& window) {
  return internal::copies_of(internal::select_ledger(evidence, falsifier, window).settling);
}

std::optional<Timestamp> settlement_time(std::span<const Evidence> evidence,
                                         const Falsifier& falsifier, const Window& window) {
  return internal::earliest_observed(internal::select_ledger(evidence, falsifier, window).settling);
}

}  // namespace korvel::runtime::prediction
