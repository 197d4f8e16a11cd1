// The trust gate: judges a memory record by its confidence when it is written.
//
// With thresholds configured ("quarantine" and/or "flag"), a record whose confidence falls below
// "quarantine" is quarantined and marked for review, one below "flag" is marked for review, and
// a quarantined record that clears both is released. The gate stamps its own standing in the
// record's metadata under "trust_gate_armed" (true after a write through an armed gate, missing
// otherwise); a stamp a caller supplies is never kept, and the first such attempt per route and
// gate state in the process is reported with a warning on the logger "korvel.memory.trust".
//
//   Value thresholds = {{"flag", 0.5}, {"quarantine", 0.2}};
//   report_supplied_stamp(record, gate_is_armed(thresholds));       // before the gate
//   apply_trust_gate(record, thresholds);                            // record.confidence 0.1:
//                                                                    //   QUARANTINED, needs_review
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "korvel/host/value.hpp"
#include "korvel/memory/record.hpp"
#include "korvel/memory/types.hpp"

namespace korvel::memory {

inline constexpr std::string_view TRUST_GATE_STAMP = "trust_gate_armed";
inline constexpr std::array<std::string_view, 2> TRUST_THRESHOLD_KEYS{"flag", "quarantine"};

// Whether `thresholds` (null or a map of text to number; null values count as missing) hold a
// "flag" or "quarantine" threshold. 0.0 arms the gate.
bool gate_is_armed(const Value& thresholds);

// Stamps and judges `record` in place (comparisons strictly below a threshold; NaN trips none)
// and returns it. `previous_lifecycle` is the record's lifecycle in storage before this write.
MemoryRecord& apply_trust_gate(MemoryRecord& record, const Value& thresholds,
                               std::optional<LifecycleState> previous_lifecycle = std::nullopt);

struct SuppliedStampOptions {
  // The record's metadata in storage before this write: a stamp found there is not the caller's.
  std::optional<Value> previous_metadata{};
  std::string route = "store()";
};

// Warns once per process for each (route, armed) pair when the caller put "trust_gate_armed" in
// the record's metadata. Run it before `apply_trust_gate`, which writes the gate's own stamp.
void report_supplied_stamp(const MemoryRecord& record, bool armed,
                           SuppliedStampOptions options = {});

// Removes the stamp without judging the record; whether one was there.
bool discard_supplied_stamp(MemoryRecord& record);

}  // namespace korvel::memory
