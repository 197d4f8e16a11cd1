// Integer arithmetic that stops at the ends of its type instead of overflowing, for counts that
// callers may give as large as they like (a "fetch four times what was asked" of INT64_MAX must
// still mean "everything", not a negative count).
//
//   korvel::host::saturating_multiply(std::numeric_limits<std::int64_t>::max(), 4);  // INT64_MAX
//   korvel::host::saturating_multiply(5, 4);                                         // 20
#pragma once

#include <cstdint>
#include <limits>

namespace korvel::host {

// `count * factor`, or the end of the int64 range the exact product lies beyond.
constexpr std::int64_t saturating_multiply(std::int64_t count, std::int64_t factor) noexcept {
  std::int64_t product = 0;
  if (!__builtin_mul_overflow(count, factor, &product)) return product;
  return (count < 0) != (factor < 0) ? std::numeric_limits<std::int64_t>::min()
                                     : std::numeric_limits<std::int64_t>::max();
}

}  // namespace korvel::host
