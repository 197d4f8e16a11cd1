// Reading the time bounds of memory queries.
//
// Bounds come from callers and from a model's query plan, so unreadable text is no error: it sets
// no bound. Stored memory times are naive UTC; a bound with an offset is brought to that form.
//
//   parse_temporal_bound("2024-05-01");                  // 2024-05-01T00:00:00 (naive)
//   parse_temporal_bound("2024-05-01T10:00:00+02:00");   // 2024-05-01T08:00:00 (naive UTC)
//   parse_temporal_bound("last tuesday");                 // nullopt
#pragma once

#include <optional>
#include <string_view>

#include "korvel/host/timestamp.hpp"

namespace korvel::memory::backend {

// `value` read as ISO-8601 (a calendar or week date, optionally a time of day and a "Z" or
// numeric offset), as a naive UTC timestamp; a date alone is midnight. Empty text, surrounding
// spaces, a year or year-month alone, ordinal dates, fractional hours or minutes and anything else
// unreadable give nullopt.
std::optional<host::Timestamp> parse_temporal_bound(std::string_view value) noexcept;

}  // namespace korvel::memory::backend
