// The built-in tool "calculator": evaluates one arithmetic expression given as text.
//
// The text is never executed: it is parsed into a syntax tree and only number literals, the
// binary + - * / // % ** and the prefix signs are evaluated, in floating point with floored
// division and a remainder that takes the sign of the divisor. Every other construct is refused
// with a ValueError naming it ("unsupported expression element: Name"). Expressions are at most
// 200 characters and exponents at most 100 in magnitude, so no input can run away.
//
//   CalculatorTool calc;
//   co_await calc.execute(Value{{"expression", "(2 + 3) * 4"}});   // 20.0
//   evaluate_expression("-7 // 2");                                // -4.0
#pragma once

#include <string>
#include <string_view>

#include "korvel/async/task.hpp"
#include "korvel/host/value.hpp"
#include "korvel/tools/base.hpp"

namespace korvel::tools::builtin {

// The value of `expression`. Raises ValueError with one of the messages: "expression too long
// (max 200 chars)", "invalid expression: '...'" (the parse failure nested as its cause),
// "unsupported constant: ...", "unsupported expression element: ...", "exponent too large (max
// 100)", "invalid arithmetic: ..." (cause nested), "result overflowed or is not finite".
double evaluate_expression(std::string_view expression);

class CalculatorTool : public Tool {
 public:
  std::string name() const override { return "calculator"; }
  std::string description() const override {
    return "Evaluate an arithmetic expression (+, -, *, /, //, %, **, parentheses).";
  }
  Value input_schema() const override;
  // Reads "expression" (TypeError when absent or not text); other arguments are ignored.
  async::Task<Value> execute(Value arguments) override;
};

}  // namespace korvel::tools::builtin
