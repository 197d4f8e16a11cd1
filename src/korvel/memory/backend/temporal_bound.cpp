#include "korvel/memory/backend/temporal_bound.hpp"

#include <exception>

#include "korvel/host/internal/iso_datetime.hpp"

namespace korvel::memory::backend {

std::optional<host::Timestamp> parse_temporal_bound(std::string_view value) noexcept {
  // The time reader takes a fraction after the hour or the minute as seconds ("10.5" would be
  // 10:00:00.5); a bound only allows one after the seconds.
  const auto fields = host::internal::parse_iso_datetime(value);
  if (fields && fields->parts_before_fraction != 0 && fields->parts_before_fraction < 3) {
    return std::nullopt;
  }
  try {
    // The reader applies any offset, so an aware result is already the UTC instant.
    return host::Timestamp::fromisoformat(value).as_naive();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace korvel::memory::backend
