// Rounding a double to a number of decimals as decimal text would: the correctly rounded decimal
// of the exact binary value, ties to even, read back as the nearest double.
#pragma once

#include <charconv>
#include <cmath>
#include <system_error>

namespace korvel::memory::internal {

inline double round_digits(double value, int digits) {
  char buffer[400];
  const auto written =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, digits);
  if (written.ec != std::errc()) return value;
  double rounded = value;
  std::from_chars(buffer, written.ptr, rounded);
  return rounded;
}

// Milliseconds as reported in traces and events: the nearest hundredth, an exact tie to the even
// hundredth (0.125 gives 0.12).
inline double round_hundredths(double value) { return std::nearbyint(value * 100.0) / 100.0; }

}  // namespace korvel::memory::internal
