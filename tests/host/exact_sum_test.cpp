#include "korvel/host/exact_sum.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <optional>
#include <random>
#include <vector>

namespace korvel::host {
namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NAN_ = std::numeric_limits<double>::quiet_NaN();
constexpr double LARGEST = std::numeric_limits<double>::max();

// Bitwise equality, so NaN equals NaN and 0.0 differs from -0.0.
bool same(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b) ||
         (std::isnan(a) && std::isnan(b));
}

// The sum of `values` in every order of the terms; the one answer, or none when two differ.
std::optional<double> every_order(const std::vector<double>& values) {
  std::vector<std::size_t> order(values.size());
  std::iota(order.begin(), order.end(), 0);
  std::optional<double> answer;
  do {
    std::vector<double> terms;
    for (std::size_t i : order) terms.push_back(values[i]);
    const double sum = exact_sum(terms);
    if (answer && !same(*answer, sum)) return std::nullopt;
    answer = sum;
  } while (std::next_permutation(order.begin(), order.end()));
  return answer;
}

TEST(ExactSum, OneAnswerForOneSetOfTermsInEveryOrder) {
  struct Case {
    const char* name;
    std::vector<double> values;
    double expected;
  };
  const std::vector<Case> cases = {
      {"none", {}, 0.0},
      {"decimals", {0.1, 0.2, 0.3}, 0.6},
      {"ties to even", {0.1, 0.2}, 0.30000000000000004},
      {"cancelling", {1e16, 1.0, -1e16}, 1.0},
      {"a sign in the middle", {0.3, 0.4, -0.5}, 0.2},
      {"subnormals", {5e-324, 5e-324, -1e-323, 5e-324}, 5e-324},
      {"over the top and back", {1e308, 1e308, -1e308}, 1e308},
      {"at the top", {LARGEST, LARGEST, -LARGEST, 1.0}, LARGEST},
      {"beyond the top", {1.7e308, 1.7e308}, INF},
      {"beyond the bottom", {-1.7e308, -1.7e308, 1e308}, -INF},
      {"an infinity", {INF, 1.0, 1e308, 1e308}, INF},
      {"an infinity below", {-INF, 5.0, -LARGEST}, -INF},
      {"both infinities", {INF, 1.0, -INF}, NAN_},
      {"a NaN", {1.0, NAN_, 2.0}, NAN_},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<double> sum = every_order(c.values);
    ASSERT_TRUE(sum.has_value()) << "the order changed the sum";
    EXPECT_TRUE(same(*sum, c.expected)) << *sum;
  }
}

TEST(ExactSum, HugeAndTinyTermsTogetherStillGiveOneAnswer) {
  // Huge terms make the sum scale down, where the tiny ones lose bits: the answer must still
  // not depend on where they stand.
  EXPECT_TRUE(every_order({1e308, 5e-324, -1e308, 1e-310, 1.5e-323}).has_value());
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<int> exponent(-1074, 1023);
  for (int round = 0; round < 200; ++round) {
    std::vector<double> values;
    for (int i = 0; i < 9; ++i) {
      const double value = std::ldexp(1.0 + static_cast<double>(rng() % 1024) / 1024.0,
                                      exponent(rng) / (round % 3 == 0 ? 1 : 8));
      values.push_back(rng() % 2 ? value : -value);
    }
    const double first = exact_sum(values);
    for (int shuffle = 0; shuffle < 20; ++shuffle) {
      std::shuffle(values.begin(), values.end(), rng);
      ASSERT_TRUE(same(exact_sum(values), first)) << "round " << round;
    }
  }
}

}  // namespace
}  // namespace korvel::host
