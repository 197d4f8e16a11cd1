#include "korvel/host/number_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "korvel/host/errors.hpp"
#include "korvel/host/value.hpp"

namespace korvel::host {
namespace {

TEST(NumberText, IntegersReadAsTheHostReadsThem) {
  struct Case {
    const char* text;
    std::optional<Value> expected;
  };
  const Case cases[] = {
      {"42", Value(42)},
      {" -7\n", Value(-7)},
      {"+1_000", Value(1000)},
      {"\u0664\u0662", Value(42)},       // Arabic-Indic digits
      {"\uff14\uff12", Value(42)},       // full-width digits
      {"\u00a0\u0969\u00a0", Value(3)},  // Devanagari digit, no-break spaces
      {"18446744073709551615", Value(18446744073709551615ull)},
      {"-9223372036854775808", Value(std::numeric_limits<std::int64_t>::min())},
      {"18446744073709551616", std::nullopt},  // beyond 64 bits
      {"\u00b2", std::nullopt},                // a superscript is a digit, not a decimal
      {"1__0", std::nullopt},
      {"_1", std::nullopt},
      {"2.5", std::nullopt},
      {"", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(int_from_text(c.text), c.expected);
  }
}

TEST(NumberText, FloatsReadAsTheHostReadsThem) {
  struct Case {
    const char* text;
    std::optional<double> expected;
  };
  const Case cases[] = {
      {"2.5", 2.5},
      {" .5 ", 0.5},
      {"1_0.2_5e1", 102.5},
      {"\uff11.\uff15", 1.5},
      {"-Infinity", -std::numeric_limits<double>::infinity()},
      {"1e999", std::numeric_limits<double>::infinity()},
      {"1e-999", 0.0},
      // Out of range without an exponent, or with one that does not decide it alone.
      {"0.0000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "0000000000000000000000000000000000000000000000000000000000000000000001",
       0.0},
      {"1000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "000000000000000000000000000000000000000000000000000000000000000000000e-5",
       std::numeric_limits<double>::infinity()},
      {"0.001e-400", 0.0},
      {"0.01e400", std::numeric_limits<double>::infinity()},
      {"1e", std::nullopt},
      {".", std::nullopt},
      {"1.5x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(float_from_text(c.text), c.expected);
  }
  EXPECT_TRUE(std::isnan(*float_from_text("nan")));
}

TEST(NumberText, PyIntAndPyFloatTakeValuesAsTheHostConversionsDo) {
  EXPECT_EQ(py_int(Value(true)), 1);
  EXPECT_EQ(py_int(Value(-3.9)), -3);
  EXPECT_EQ(py_int(Value(" \uff17 ")), 7);
  EXPECT_EQ(py_float(Value(false)), 0.0);
  EXPECT_EQ(py_float(Value(3)), 3.0);
  EXPECT_EQ(py_float(Value("0.7")), 0.7);

  EXPECT_THROW(py_int(Value("7.0")), ValueError);
  EXPECT_THROW(py_int(Value(std::nan(""))), ValueError);
  EXPECT_THROW(py_int(Value(std::numeric_limits<double>::infinity())), OverflowError);
  EXPECT_THROW(py_int(Value(1e19)), ValueError);
  EXPECT_THROW(py_int(Value("18446744073709551615")), ValueError);
  EXPECT_THROW(py_float(Value("seven")), ValueError);
  for (const Value& other : {Value(), Value::array(), Value::object()}) {
    SCOPED_TRACE(other.dump());
    EXPECT_THROW(py_int(other), TypeError);
    EXPECT_THROW(py_float(other), TypeError);
  }
  try {
    py_int(Value("abc"));
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "invalid literal for int() with base 10: 'abc'");
  }
}

TEST(NumberText, PyIntClampedOrdersIntegersOfAnySizeAsThemselves) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const std::vector<std::pair<Value, std::int64_t>> cases = {
      {Value(7), 7},
      {Value(-3.9), -3},
      {Value(" 12 "), 12},
      {Value(18446744073709551615u), kMax},
      {Value("12345678901234567890123"), kMax},
      {Value("-12345678901234567890123"), kMin},
      {Value("-9223372036854775809"), kMin},
      {Value("9223372036854775807"), kMax},
      {Value(1e300), kMax},
      {Value(-1e300), kMin},
      {Value(9223372036854775808.0), kMax},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value.dump());
    EXPECT_EQ(py_int_clamped(value), expected);
  }
  EXPECT_THROW(py_int_clamped(Value(std::nan(""))), ValueError);
  EXPECT_THROW(py_int_clamped(Value(-std::numeric_limits<double>::infinity())), OverflowError);
  EXPECT_THROW(py_int_clamped(Value("1e3")), ValueError);
  EXPECT_THROW(py_int_clamped(Value()), TypeError);
}

}  // namespace
}  // namespace korvel::host
