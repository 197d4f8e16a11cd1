// The one summation kernel of the memory vector helpers.
//
// Eight independent partial sums (element i goes to lane i mod 8), joined pairwise in a fixed
// order, then the tail in index order. The compiler can vectorise it, and the order of additions
// is fixed by the code rather than by the optimiser, so every caller gets the same bits.
#pragma once

#include <cstddef>
#include <cstring>

namespace korvel::memory::internal {

inline double lane_dot(const double* a, const double* b, std::size_t n) noexcept {
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0, s4 = 0.0, s5 = 0.0, s6 = 0.0, s7 = 0.0;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    s0 += a[i] * b[i];
    s1 += a[i + 1] * b[i + 1];
    s2 += a[i + 2] * b[i + 2];
    s3 += a[i + 3] * b[i + 3];
    s4 += a[i + 4] * b[i + 4];
    s5 += a[i + 5] * b[i + 5];
    s6 += a[i + 6] * b[i + 6];
    s7 += a[i + 7] * b[i + 7];
  }
  double sum = ((s0 + s1) + (s2 + s3)) + ((s4 + s5) + (s6 + s7));
  for (; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

// a·b, a·a and b·b in one pass over the two vectors, each summed exactly as `lane_dot` sums it.
struct LaneDots {
  double ab = 0.0;
  double aa = 0.0;
  double bb = 0.0;
};

inline LaneDots lane_dots(const double* a, const double* b, std::size_t n) noexcept {
  // Lanes 2k and 2k + 1 share one two-wide register, so the compiler keeps the three sets of
  // eight sums in registers; each lane still adds its elements in index order.
  using Pair = double __attribute__((vector_size(16)));
  Pair ab[4] = {}, aa[4] = {}, bb[4] = {};
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    for (std::size_t k = 0; k < 4; ++k) {
      Pair x, y;
      std::memcpy(&x, a + i + 2 * k, sizeof x);
      std::memcpy(&y, b + i + 2 * k, sizeof y);
      ab[k] += x * y;
      aa[k] += x * x;
      bb[k] += y * y;
    }
  }
  const auto join = [](const Pair(&s)[4]) {
    return ((s[0][0] + s[0][1]) + (s[1][0] + s[1][1])) +
           ((s[2][0] + s[2][1]) + (s[3][0] + s[3][1]));
  };
  LaneDots dots{join(ab), join(aa), join(bb)};
  for (; i < n; ++i) {
    dots.ab += a[i] * b[i];
    dots.aa += a[i] * a[i];
    dots.bb += b[i] * b[i];
  }
  return dots;
}

}  // namespace korvel::memory::internal
