// Pieces shared by the readers of configuration literals: environment override values and names,
// and YAML scalars. Not part of the interface.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "korvel/host/value.hpp"

namespace korvel::config::internal {

// The integer with sign `negative` and size `magnitude`: int64 where it fits, else (when not
// negative) uint64; nothing below the int64 range.
std::optional<Value> integer_value(bool negative, std::uint64_t magnitude);

}  // namespace korvel::config::internal
