// Typing of environment override values. Not part of the interface.
#pragma once

#include <string_view>

#include "korvel/host/value.hpp"

namespace korvel::config::internal {

// First match wins: "true"/"1"/"yes" (any letter case, untrimmed) is true, "false"/"0"/"no"
// false; then a decimal integer as the host's int() reads it (surrounding whitespace, a sign,
// single underscores between digits, the decimal digits of any script), 64-bit, else taken as a
// float; then a float as float() reads it (also inf, infinity, nan in any case); else the text
// unchanged.
Value cast_env_value(std::string_view value);

}  // namespace korvel::config::internal
