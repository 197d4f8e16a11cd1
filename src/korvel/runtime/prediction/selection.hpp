// Which evidence of a ledger counts for a prediction, and when it settled.
//
// The selection is a chain of filters, each over the one before: `in_window` (the event lies in
// the window, both edges inclusive), `usable_evidence` (of a source type the falsifier requires,
// by exact equality), `settling_evidence` (of a grade that settles). Each keeps input order and
// shares the records it keeps. Times are compared as they are: mixing aware and naive ones raises
// the host's TypeError.
//
//   auto settling = settling_evidence(ledger, prediction.falsifier(), prediction.window());
//   std::optional<Timestamp> at = settlement_time(ledger, falsifier, window);
//   const Evidence& latest = latest_evidence(settling);  // settling must not be empty
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "korvel/runtime/prediction/records.hpp"

namespace korvel::runtime::prediction {

// Whether `a` comes before `b` in the total evidence order: seq, observed_at, event_at,
// operation_id, grade text, error-kind text, source_type, source_id, observer, confidence,
// content — the first differing component decides.
bool evidence_order_less(const Evidence& a, const Evidence& b);

// The greatest record in the evidence order; the first of equals. Raises ValueError for an empty
// sequence.
const Evidence& latest_evidence(std::span<const Evidence> items);

// The records whose event_at lies in [window.opens_at, window.horizon_at].
std::vector<Evidence> in_window(std::span<const Evidence> evidence, const Window& window);
// Of those, the records whose source_type is one of the falsifier's required source types.
std::vector<Evidence> usable_evidence(std::span<const Evidence> evidence,
                                      const Falsifier& falsifier, const Window& window);
// Of those, the records whose grade settles.
std::vector<Evidence> settling_evidence(std::span<const Evidence> evidence,
                                        const Falsifier& falsifier, const Window& window);
// The earliest observed_at of the settling records (the first of equals), or absent.
std::optional<Timestamp> settlement_time(std::span<const Evidence> evidence,
                                         const Falsifier& falsifier, const Window& window);

}  // namespace korvel::runtime::prediction
