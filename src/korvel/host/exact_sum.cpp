#include "korvel/host/exact_sum.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace korvel::host {
namespace {

// Shewchuk's partials of `term(v)` over `values`, rounded once: exact while no partial sum
// overflows.
template <class Term>
double sum_of_partials(std::span<const double> values, Term term) {
  std::vector<double> partials;
  for (double value : values) {
    double x = term(value);
    std::size_t i = 0;
    for (double y : partials) {
      // The rounded sum and its exact error whichever operand is larger: no branch on their
      // sizes, which data of mixed magnitudes would mispredict half the time.
      const double hi = x + y;
      const double back = hi - x;
      const double lo = (x - (hi - back)) + (y - back);
      if (lo != 0.0) partials[i++] = lo;
      x = hi;
    }
    partials.resize(i);
    partials.push_back(x);
  }
  if (partials.empty()) return 0.0;
  std::size_t n = partials.size();
  double hi = partials[--n];
  double lo = 0.0;
  while (n > 0) {
    const double x = hi;
    const double y = partials[--n];
    hi = x + y;
    const double yr = hi - x;
    lo = y - yr;
    if (lo != 0.0) break;
  }
  // Round half to even across the remaining partials, as a single rounding of the exact sum.
  if (n > 0 && ((lo < 0.0 && partials[n - 1] < 0.0) || (lo > 0.0 && partials[n - 1] > 0.0))) {
    const double y = lo * 2.0;
    const double x = hi + y;
    if (y == x - hi) hi = x;
  }
  return hi;
}

}  // namespace

double exact_sum(std::span<const double> values) {
  constexpr double LARGEST = std::numeric_limits<double>::max();
  double largest = 0.0;
  bool nan = false;
  bool up = false;
  bool down = false;
  for (double value : values) {
    const double magnitude = std::fabs(value);
    if (magnitude <= LARGEST) {
      largest = std::max(largest, magnitude);
    } else if (std::isnan(value)) {
      nan = true;
    } else {
      (value > 0.0 ? up : down) = true;
    }
  }
  if (nan || (up && down)) return std::numeric_limits<double>::quiet_NaN();
  if (up || down)
    return up ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
  // Every partial sum stays within five times the sum of the magnitudes, so below this bound
  // none can overflow.
  const auto count = static_cast<double>(values.size());
  if (largest * count <= 0x1p1020) {
    return sum_of_partials(values, [](double value) { return value; });
  }
  // The path and the scale follow from the count and the largest term, so the answer depends on
  // the terms and never on their order.
  const int scale = 4 + static_cast<int>(std::bit_width(values.size()));
  const double scaled =
      sum_of_partials(values, [scale](double value) { return std::ldexp(value, -scale); });
  return std::ldexp(scaled, scale);
}

}  // namespace korvel::host
