// The memory system's clock: naive UTC wall-clock time.
//
// Memory records, judgements and legacy entries carry timestamps without a zone; the system's
// "local" time is UTC with the zone dropped. Where a naive and an aware timestamp must be compared
// (an entry whose text carries an offset), both are read as UTC instants, so nothing raises.
//
//   Timestamp now = memory_now();              // naive
//   double ms = utc_instant(now).ms_since(utc_instant(stored));
#pragma once

#include <string>

#include "korvel/host/timestamp.hpp"

namespace korvel::memory {

// The current UTC time, naive.
inline host::Timestamp memory_now() { return host::now_utc().as_naive(); }

// `memory_now()` as ISO-8601 text ("2024-05-01T12:00:00", ".ffffff" only when non-zero).
inline std::string memory_now_text() { return memory_now().isoformat(); }

// The UTC instant of `t`: an aware timestamp as it is, a naive one read as UTC.
inline host::Timestamp utc_instant(const host::Timestamp& t) noexcept { return t.as_aware(); }

}  // namespace korvel::memory
