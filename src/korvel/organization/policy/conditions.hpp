// The policy condition language: one test over a dotted path of a context map.
//
// A condition is three parts separated by white space: a path ("agent.role", walking nested
// maps by key; a missing step gives null), an operator ("==", "!=", ">", ">=", "<", "<=", "in",
// "not_in", "contains") and a value: a literal (quoted text, true/false in any case, an
// integer, a float, or else the bare text) or, for the three membership operators, a
// comma-separated list with optional brackets. Everything after the operator is the value, so
// there are no combinators. An empty condition holds for every context. The ordering operators
// compare both sides as numbers and never hold when either is no number.
//
//   Predicate admin = parse("agent.role in [admin, 'team lead']");
//   admin(Value{{"agent", {{"role", "admin"}}}});                  // true
//   evaluate_condition("task.priority > 3", Value::object());      // false: task is missing
//   parse("a ==");   // PolicyError "malformed policy condition: 'a =='"
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "korvel/host/errors.hpp"
#include "korvel/host/value.hpp"

namespace korvel::organization::policy {

// A condition that cannot be read; an ordinary value error with its message alone.
KORVEL_DECLARE_ERROR(PolicyError, ValueError);

// A compiled condition: true when it holds for the context. Never changes the context and never
// raises for any kind of context value.
using Predicate = std::function<bool(const Value& context)>;

// Compiles `condition`. Raises PolicyError "malformed policy condition: <quoted text>" for fewer
// than three parts, "unknown operator <quoted operator> in condition: <quoted text>" for an
// operator outside the language (quoted as the host's display form quotes text), and "policy
// condition is not valid UTF-8: ..." naming the position of the first bad byte.
Predicate parse(std::string_view condition);
// `parse(condition)` for contexts whose `text_fields` (paths as conditions write them) hold text
// whenever they hold a value the context's maker read: tested by "==", "!=", "in" or "not_in"
// against a text there, a number or truth literal equals the text when the text is the printed
// form of a value it equals (`value_printed_as`: 42, 42.0 and 4.2e1 all name '42'; true names
// 'True'; NaN names nothing), since that is the text such a value given for the field becomes.
// Other values there, "contains" and the ordering operators test as `parse` does.
Predicate parse(std::string_view condition, std::span<const std::string_view> text_fields);

// The number or truth value whose printed form (`host::str_form`) is exactly `text`, if any: 42
// for "42", 1.5 for "1.5", true for "True"; none for "042", "1.50" or "x".
std::optional<Value> value_printed_as(std::string_view text);

// `parse(condition)` applied to `context`. The compiled form of a recently seen text is reused
// (a thread-safe cache bounded in entries and in bytes; a very long text is compiled for its call
// alone), so evaluating the same text again costs no parse.
bool evaluate_condition(std::string_view condition, const Value& context);

}  // namespace korvel::organization::policy
