// The syntax tree of one expression of a general expression language, and its parser.
//
// Only the calculator reads it: the parser accepts the whole grammar (literals of every kind,
// names, calls, subscripts, attributes, displays, comparisons, boolean and conditional
// expressions, every arithmetic, shift and bitwise operator) so that the evaluator can refuse
// each construct by name; a text that is not one well-formed expression raises ParseError.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/host/errors.hpp"

namespace korvel::tools::builtin::internal {

KORVEL_DECLARE_ERROR(ParseError, ValueError);

struct Node {
  // "Constant", "BinOp", "UnaryOp", "Name", "Call", "Compare", "BoolOp", "IfExp", "Tuple",
  // "List", "Set", "Dict", "Subscript", "Attribute", "Slice", "Starred", "Lambda".
  std::string kind{};
  // BinOp: "Add", "Sub", "Mult", "Div", "FloorDiv", "Mod", "Pow", "MatMult", "LShift",
  // "RShift", "BitAnd", "BitOr", "BitXor"; UnaryOp: "UAdd", "USub", "Invert", "Not".
  std::string op{};
  std::vector<std::unique_ptr<Node>> children{};

  // Constants.
  enum class Literal { NONE_, NUMBER, BOOL, STRING, BYTES, IMAGINARY, ELLIPSIS };
  Literal literal = Literal::NONE_;
  double number = 0.0;  // NUMBER and IMAGINARY (the imaginary part)
  bool boolean = false;
  std::string text{};  // STRING and BYTES contents
};

// Parses `source` as exactly one expression. The nesting depth is bounded, so no input can
// exhaust the stack.
std::unique_ptr<Node> parse_expression(std::string_view source);

}  // namespace korvel::tools::builtin::internal
