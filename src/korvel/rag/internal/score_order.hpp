// Sorting by score without a comparator that reads doubles: each score becomes an unsigned key
// whose ascending order is the scores' descending order, NaN last.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace korvel::rag::internal {

// Higher scores give smaller keys; -0.0 and 0.0 give the same key, every NaN the largest one —
// the order `memory::internal::ranks_before` defines, as one integer comparison.
inline std::uint64_t descending_key(double score) noexcept {
  if (std::isnan(score)) return std::numeric_limits<std::uint64_t>::max();
  const auto bits = std::bit_cast<std::uint64_t>(score == 0.0 ? 0.0 : score);
  constexpr std::uint64_t kSign = std::uint64_t{1} << 63;
  const std::uint64_t ascending = (bits & kSign) != 0 ? ~bits : bits | kSign;
  return ~ascending;
}

}  // namespace korvel::rag::internal
