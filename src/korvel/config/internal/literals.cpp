#include "korvel/config/internal/literals.hpp"

#include <limits>

namespace korvel::config::internal {

std::optional<Value> integer_value(bool negative, std::uint64_t magnitude) {
  constexpr auto kMaxSigned = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (!negative) {
    return magnitude <= kMaxSigned ? Value(static_cast<std::int64_t>(magnitude)) : Value(magnitude);
  }
  if (magnitude > kMaxSigned + 1) return std::nullopt;
  return Value(magnitude == kMaxSigned + 1 ? std::numeric_limits<std::int64_t>::min()
                                           : -static_cast<std::int64_t>(magnitude));
}

}  // namespace korvel::config::internal
