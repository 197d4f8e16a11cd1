// The observability clock: the current UTC time and the distance between two timestamps.
//
// Span durations are differences of two wall-clock readings, so they follow any step of the
// system clock and may come out negative; measured operations use the monotonic clock instead.
//
//   auto start = now_utc();
//   double elapsed = duration_ms(start, now_utc());
#pragma once

#include "korvel/host/timestamp.hpp"

namespace korvel::observability::utils {

// The current wall-clock time, timezone-aware, in UTC.
using host::now_utc;

// Milliseconds from `start` to `end`, signed, neither rounded nor clamped. Raises TypeError when
// one timestamp is aware and the other naive.
double duration_ms(const host::Timestamp& start, const host::Timestamp& end);

}  // namespace korvel::observability::utils
