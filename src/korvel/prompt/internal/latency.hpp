// The latency figure of the older prompt path's debug records.
#pragma once

#include <fmt/format.h>

#include <string>

namespace korvel::prompt::internal {

// `ms` rounded to 2 decimals, to the nearest and ties to even on the exact binary value (the
// fixed-point text is correctly rounded, so reading it back gives that number).
inline double round_ms(double ms) { return std::stod(fmt::format("{:.2f}", ms)); }

}  // namespace korvel::prompt::internal
