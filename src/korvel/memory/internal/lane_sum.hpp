// The one summation kernel of the memory vector helpers.
//
// Eight independent partial sums (element i goes to lane i mod 8), joined pairwise in a fixed
// order, then the tail in index order. The compiler can vectorise it, and the order of additions
// is fixed by the code rather than by the optimiser, so every caller gets the same bits.
#pragma once

#include <array>
#include <cstddef>

namespace korvel::memory::internal {

inline double lane_dot(const double* a, const double* b, std::size_t n) noexcept {
  constexpr std::size_t kLanes = 8;
  std::array<double, kLanes> lane{};
  std::size_t i = 0;
  for (; i + kLanes <= n; i += kLanes) {
    for (std::size_t k = 0; k < kLanes; ++k) lane[k] += a[i + k] * b[i + k];
  }
  double sum =
      ((lane[0] + lane[1]) + (lane[2] + lane[3])) + ((lane[4] + lane[5]) + (lane[6] + lane[7]));
  for (; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

}  // namespace korvel::memory::internal
