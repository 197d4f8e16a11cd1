#include "korvel/memory/backend/temporal_bound.hpp"

#include <exception>

namespace korvel::memory::backend {

std::optional<host::Timestamp> parse_temporal_bound(std::string_view value) noexcept {
  try {
    // The reader applies any offset, so an aware result is already the UTC instant.
    return host::Timestamp::fromisoformat(value).as_naive();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace korvel::memory::backend
