#include "korvel/host/internal/float_text.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace korvel::host::internal {
namespace {

std::string fast(double value) {
  char out[kFloatReprCapacity];
  return {out, write_float_repr(out, value)};
}

std::string general(double value) {
  char out[kFloatReprCapacity];
  return {out, write_float_repr_general(out, value)};
}

// The fast digit search must give exactly the text the standard library's digits give: random
// bit patterns (every magnitude), random values of the common magnitudes, and the neighbours of
// every power of ten, where the digit count and the layout switch.
TEST(FloatRepr, FastDigitsWriteWhatTheStandardLibrarysDigitsWrite) {
  std::mt19937_64 random(20261218);
  std::vector<double> values;
  std::uniform_int_distribution<std::uint64_t> bits;
  std::uniform_real_distribution<double> exponent(-5.0, 17.0);
  std::uniform_real_distribution<double> digits(1.0, 10.0);
  for (int i = 0; i < 300'000; ++i) {
    values.push_back(std::bit_cast<double>(bits(random)));
    const double common = digits(random) * std::pow(10.0, std::floor(exponent(random)));
    values.push_back(i % 2 == 0 ? common : -common);
    values.push_back(std::round(common * 1e3) / 1e3);  // few digits, often a whole number
  }
  for (int power = -6; power <= 18; ++power) {
    double at = std::pow(10.0, power);
    for (int step = 0; step < 50; ++step) {
      values.push_back(at);
      values.push_back(-at);
      at = std::nextafter(at, 0.0);
    }
    at = std::pow(10.0, power);
    for (int step = 0; step < 50; ++step) values.push_back(at = std::nextafter(at, 1e300));
  }
  values.insert(values.end(), {0.0, -0.0, 9007199254740993.0, 9999999999999998.0, 1e16, 0.0001,
                               0.00009999999999999999});
  int mismatches = 0;
  for (const double value : values) {
    if (fast(value) != general(value) && ++mismatches <= 5) {
      ADD_FAILURE() << std::bit_cast<std::uint64_t>(value) << ": " << fast(value) << " vs "
                    << general(value);
    }
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace korvel::host::internal
