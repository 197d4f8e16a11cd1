// The grammar of `datetime.fromisoformat`, separated from range checks and the Timestamp type.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace korvel::host::internal {

// A time of day, or the size of a UTC offset, as written.
struct ClockFields {
  int hour = 0;
  int minute = 0;
  int second = 0;
  int microsecond = 0;
  // How many of hour, minute and second were written before a decimal fraction (1 for
  // "10.5"); 0 when there is no fraction.
  int parts_before_fraction = 0;
};

// The fields of an ISO-8601 date-time text, before range checks (week dates already turned into
// calendar dates).
struct IsoDateTime : ClockFields {
  int year = 0;
  int month = 0;
  int day = 0;
  // Signed offset from UTC in microseconds, when the text carries one ("Z" is zero).
  std::optional<std::int64_t> offset_us;
};

// The fields of `text`, or nullopt when it is not in one of the accepted layouts.
std::optional<IsoDateTime> parse_iso_datetime(std::string_view text);

}  // namespace korvel::host::internal
