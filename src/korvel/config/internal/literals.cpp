#include "korvel/config/internal/literals.hpp"

#include "korvel/host/number_text.hpp"

namespace korvel::config::internal {

std::optional<Value> integer_value(bool negative, std::uint64_t magnitude) {
  return host::integer_from_magnitude(negative, magnitude);
}

}  // namespace korvel::config::internal
