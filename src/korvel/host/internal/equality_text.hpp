// A text for placing values in a keyed table that `value_equal` is to search: values that
// `value_equal` holds equal get the same text, so a table hashing the texts needs to compare with
// `value_equal` only the values whose texts are equal, not every value it holds.
#pragma once

#include <optional>
#include <string>

#include "korvel/host/value.hpp"

namespace korvel::host::internal {

// The text of `value`, the same for any two values `value_equal` holds equal and, for values that
// differ, different texts: numbers by their exact value whatever their kind (1, 1u and 1.0, and
// -0.0 and 0, share one), maps whatever their key order, lists in order, bools apart from
// numbers and texts apart from everything else. nullopt for a value `value_equal` holds equal to
// nothing, itself included: one holding a NaN or a discarded value anywhere. Built without
// recursion, so no nesting depth can exhaust the stack.
std::optional<std::string> equality_text(const Value& value);

}  // namespace korvel::host::internal
