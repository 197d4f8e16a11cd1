#include "korvel/tools/builtin/calculator.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "korvel/host/errors.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/unicode.hpp"
#include "korvel/tools/builtin/internal/expression.hpp"
#include "korvel/tools/internal/caused.hpp"

namespace korvel::tools::builtin {

namespace {

using internal::Node;

constexpr std::size_t kMaxExpressionLength = 200;
constexpr double kMaxPowExponent = 100;

// An arithmetic failure of one binary operation.
KORVEL_DECLARE_ERROR(ArithmeticFailure, ValueError);

// The floored quotient and remainder of two floats, as the host language defines them.
std::pair<double, double> floor_divmod(double x, double y) {
  if (y == 0.0) throw ArithmeticFailure("float divmod()");
  double mod = std::fmod(x, y);
  double div = (x - mod) / y;
  if (mod != 0.0) {
    if ((y < 0) != (mod < 0)) {
      mod += y;
      div -= 1.0;
    }
  } else {
    mod = std::copysign(0.0, y);
  }
  double floordiv = 0.0;
  if (div != 0.0) {
    floordiv = std::floor(div);
    if (div - floordiv > 0.5) floordiv += 1.0;
  } else {
    floordiv = std::copysign(0.0, x / y);
  }
  return {floordiv, mod};
}

double power(double x, double y) {
  if (std::isfinite(x) && std::isfinite(y)) {
    if (x == 0.0 && y < 0.0) throw ArithmeticFailure("0.0 cannot be raised to a negative power");
    if (x < 0.0 && y != std::floor(y)) {
      throw ArithmeticFailure("a negative number raised to a fractional power is not real");
    }
    const double result = std::pow(x, y);
    if (std::isinf(result)) throw ArithmeticFailure("numerical result out of range");
    return result;
  }
  return std::pow(x, y);
}

double apply(const std::string& op, double x, double y) {
  if (op == "Add") return x + y;
  if (op == "Sub") return x - y;
  if (op == "Mult") return x * y;
  if (op == "Div") {
    if (y == 0.0) throw ArithmeticFailure("float division by zero");
    return x / y;
  }
  if (op == "FloorDiv") {
    if (y == 0.0) throw ArithmeticFailure("float floor division by zero");
    return floor_divmod(x, y).first;
  }
  if (op == "Mod") {
    if (y == 0.0) throw ArithmeticFailure("float modulo by zero");
    return floor_divmod(x, y).second;
  }
  return power(x, y);
}

bool evaluated_binary(const std::string& op) {
  return op == "Add" || op == "Sub" || op == "Mult" || op == "Div" || op == "FloorDiv" ||
         op == "Mod" || op == "Pow";
}

// How a refused literal reads: True, None, 'text', b'bytes', 2j, Ellipsis.
std::string constant_display(const Node& node) {
  switch (node.literal) {
    case Node::Literal::BOOL:
      return node.boolean ? "True" : "False";
    case Node::Literal::NONE_:
      return "None";
    case Node::Literal::STRING:
      return host::repr_string(node.text);
    case Node::Literal::BYTES:
      return "b" + host::repr_string(node.text);
    case Node::Literal::ELLIPSIS:
      return "Ellipsis";
    case Node::Literal::IMAGINARY: {
      std::string text = host::repr_float(node.number);
      if (text.size() > 2 && text.ends_with(".0")) text.resize(text.size() - 2);
      return text + "j";
    }
    case Node::Literal::NUMBER:
      break;
  }
  return host::repr_float(node.number);
}

double evaluate(const Node& node) {
  if (node.kind == "Constant") {
    if (node.literal != Node::Literal::NUMBER) {
      throw ValueError("unsupported constant: " + constant_display(node));
    }
    return node.number;
  }
  if (node.kind == "BinOp" && evaluated_binary(node.op)) {
    const double left = evaluate(*node.children[0]);
    const double right = evaluate(*node.children[1]);
    if (node.op == "Pow" && std::fabs(right) > kMaxPowExponent) {
      throw ValueError(fmt::format("exponent too large (max {})", kMaxPowExponent));
    }
    double result = 0.0;
    try {
      result = apply(node.op, left, right);
    } catch (const ArithmeticFailure& failure) {
      throw tools::internal::Caused<ValueError>("invalid arithmetic: " + failure.message());
    }
    if (!std::isfinite(result)) throw ValueError("result overflowed or is not finite");
    return result;
  }
  if (node.kind == "UnaryOp" && (node.op == "UAdd" || node.op == "USub")) {
    const double operand = evaluate(*node.children[0]);
    return node.op == "USub" ? -operand : operand;
  }
  throw ValueError("unsupported expression element: " + node.kind);
}

}  // namespace

double evaluate_expression(std::string_view expression) {
  const std::size_t length = host::unicode::is_valid_utf8(expression)
                                 ? host::unicode::length(expression)
                                 : expression.size();
  if (length > kMaxExpressionLength) {
    throw ValueError(fmt::format("expression too long (max {} chars)", kMaxExpressionLength));
  }
  std::unique_ptr<Node> root;
  try {
    root = internal::parse_expression(expression);
  } catch (const ValueError&) {
    throw tools::internal::Caused<ValueError>("invalid expression: " +
                                              host::repr_string(expression));
  }
  return evaluate(*root);
}

Value CalculatorTool::input_schema() const {
  // Built once: the schema is asked for on every call the tool runtime and the agent loops make.
  static const Value schema{
      {"type", "object"},
      {"properties",
       Value{{"expression", Value{{"type", "string"},
                                  {"description", "Arithmetic expression, e.g. '(2 + 3) * 4'"}}}}},
      {"required", Value::array({"expression"})}};
  return schema;
}

async::Task<Value> CalculatorTool::execute(Value arguments) {
  const auto found = arguments.is_object() ? arguments.find("expression") : arguments.end();
  if (!arguments.is_object() || found == arguments.end()) {
    throw TypeError("calculator() missing a required argument: 'expression'");
  }
  if (!found->is_string()) {
    throw TypeError(fmt::format("expression must be a text, got {}", host::repr(*found)));
  }
  co_return evaluate_expression(found->get_ref<const std::string&>());
}

}  // namespace korvel::tools::builtin
