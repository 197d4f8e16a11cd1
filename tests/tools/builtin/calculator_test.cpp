#include "korvel/tools/builtin/calculator.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <exception>
#include <limits>
#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/host/errors.hpp"

namespace korvel::tools::builtin {
namespace {

std::string refusal(const std::string& expression) {
  try {
    evaluate_expression(expression);
  } catch (const ValueError& e) {
    return e.what();
  }
  return "accepted";
}

TEST(Calculator, EvaluatesTheArithmeticSubset) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<std::pair<std::string, double>> cases = {
      {"(2 + 3) * 4", 20.0},
      {"1 / 3", 1.0 / 3.0},
      {"7 // 2", 3.0},
      {"-7 // 2", -4.0},
      {"-7 % 2", 1.0},
      {"7 % -2", -1.0},
      {"2 ** 10", 1024.0},
      {"-2 ** 2", -4.0},
      {"2 ** -1", 0.5},
      {"2 ** 3 ** 2", 512.0},
      {"2 ** 100", 1.2676506002282294e+30},
      {"--1", 1.0},
      {"+-+3", -3.0},
      {"0x1F + 0o17 + 0b101", 51.0},
      {"1_000 + .5 + 5.", 1005.5},
      {"2.5E-3 * 1e3", 2.5},
      {"1.5e+3", 1500.0},
      {"00 + 0", 0.0},
      {"1e999", inf},
      {"-1e999", -inf},
      // Exponents past what a long holds: the digits before the point must not overflow them.
      {"2e5555555555555555555", inf},
      {"0.0001e-99999999999999999999", 0.0},
      {"0.0001e99999999999999999999", inf},
      {"(1 +\n 2)", 3.0},
      {"3 ", 3.0},
      {"7.0 // 0.5", 14.0},
  };
  for (const auto& [expression, value] : cases) {
    SCOPED_TRACE(expression);
    EXPECT_EQ(evaluate_expression(expression), value);
  }
}

TEST(Calculator, RefusesWithMessages) {
  const std::string invalid = "invalid expression: ";
  const std::string element = "unsupported expression element: ";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", invalid + "''"},
      {"2 +", invalid + "'2 +'"},
      {" 1", invalid + "' 1'"},
      {"007", invalid + "'007'"},
      {"1__0", invalid + "'1__0'"},
      {"1\n+ 2", invalid + "'1\\n+ 2'"},
      {"it's", invalid + "\"it's\""},
      {"(1", invalid + "'(1'"},
      {"True + 1", "unsupported constant: True"},
      {"None", "unsupported constant: None"},
      {"'a' * 2", "unsupported constant: 'a'"},
      {"2j", "unsupported constant: 2j"},
      {"1 & 2", element + "BinOp"},
      {"1 << 2", element + "BinOp"},
      {"~1", element + "UnaryOp"},
      {"not 1", element + "UnaryOp"},
      {"x", element + "Name"},
      {"abs(-1)", element + "Call"},
      {"1 < 2", element + "Compare"},
      {"1, 2", element + "Tuple"},
      {"[1][0]", element + "Subscript"},
      {"1 if 1 else 2", element + "IfExp"},
      {"1 and 2", element + "BoolOp"},
      {"{1: 2}", element + "Dict"},
      {"2 ** 101", "exponent too large (max 100)"},
      {"2 ** -101", "exponent too large (max 100)"},
      {"2 ** 100.5", "exponent too large (max 100)"},
      {"2 ** (50 + 51)", "exponent too large (max 100)"},
      {"1 / 0", "invalid arithmetic: float division by zero"},
      {"1 // 0", "invalid arithmetic: float floor division by zero"},
      {"1 % 0", "invalid arithmetic: float modulo by zero"},
      {"0 ** -1", "invalid arithmetic: 0.0 cannot be raised to a negative power"},
      {"(-8) ** 0.5",
       "invalid arithmetic: a negative number raised to a fractional power is not real"},
      {"1e200 ** 2", "invalid arithmetic: numerical result out of range"},
      {"1e308 * 10", "result overflowed or is not finite"},
      {"1e308 + 1e308", "result overflowed or is not finite"},
      {"1e999 - 1e999", "result overflowed or is not finite"},
      {"1e999 * 0", "result overflowed or is not finite"},
      {"1 / 0 + x", "invalid arithmetic: float division by zero"},
      {std::string(201, '1'), "expression too long (max 200 chars)"},
  };
  for (const auto& [expression, message] : cases) {
    SCOPED_TRACE(expression);
    EXPECT_EQ(refusal(expression), message);
  }
  EXPECT_NE(refusal("1" + std::string(197, '0') + "+0"), "expression too long (max 200 chars)");
}

std::string repeated(const std::string& part, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

// Any expression short enough is evaluated, however it nests.
TEST(Calculator, EvaluatesNestingUpToTheLengthLimit) {
  const std::vector<std::pair<std::string, double>> cases = {
      {std::string(199, '-') + "1", -1.0},
      {std::string(199, '+') + "1", 1.0},
      {std::string(99, '(') + "1" + std::string(99, ')'), 1.0},
      {repeated("-(", 66) + "1" + std::string(66, ')'), 1.0},
      {repeated("1**", 66) + "1", 1.0},
  };
  for (const auto& [expression, value] : cases) {
    SCOPED_TRACE(expression);
    ASSERT_LE(expression.size(), 200u);
    EXPECT_EQ(evaluate_expression(expression), value);
  }
}

TEST(Calculator, AttachesTheCauseAndRunsAsATool) {
  try {
    evaluate_expression("2 +");
    ADD_FAILURE();
  } catch (const ValueError& e) {
    EXPECT_EQ(host::class_name_of(e), "ValueError");
    EXPECT_NE(dynamic_cast<const std::nested_exception*>(&e), nullptr);
  }
  CalculatorTool calc;
  EXPECT_EQ(async::run(calc.execute(Value{{"expression", "(2 + 3) * 4"}, {"extra", 1}})), 20.0);
  EXPECT_TRUE(async::run(calc.execute(Value{{"expression", "1"}})).is_number_float());
  EXPECT_THROW(async::run(calc.execute(Value{{"expression", 3}})), TypeError);
  EXPECT_EQ(calc.input_schema()["required"], Value::array({"expression"}));
}

}  // namespace
}  // namespace korvel::tools::builtin
