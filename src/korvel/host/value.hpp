// The one dynamic value of the library and the helpers every area uses on it.
//
// `Value` is `nlohmann::ordered_json`: null, bool, integer, float (kept apart: `30000` is not
// `30000.0`), string, array and insertion-ordered map. Its map lookup is linear and its `==` is
// order-sensitive, so keep `Value` maps small (options, metadata) and compare them with
// `value_equal` where order must not matter. Bool is never a number here.
//
//   Value options = {{"model", "m1"}, {"temperature", 0.2}};
//   double t = as_float(at_key(options, "temperature"));
//   if (const Value* stream = find_key(options, "stream"); stream && truthy(*stream)) {
//     // reply in chunks
//   }
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace korvel::host {

using Value = nlohmann::ordered_json;

// Truthiness: null, false, 0, 0.0, "", [], {} (and empty binary) are false; all else is true.
bool truthy(const Value& value);

// Number kinds. Bool is never a number; integer (signed or unsigned) and float stay apart.
bool is_int(const Value& value);
bool is_float(const Value& value);
bool is_number(const Value& value);

// The host name of a value's kind, for messages: "NoneType", "bool", "int", "float", "str",
// "list", "dict" or "bytes".
std::string_view type_name(const Value& value);

// The entry `key` of the map `map`. Raises TypeError when `map` is not a map and KeyError (message:
// the key in repr form, e.g. `'name'`) when the key is absent.
const Value& at_key(const Value& map, std::string_view key);

// The entry `key` of the map `map`, or nullptr when absent. Raises TypeError when `map` is not a
// map.
const Value* find_key(const Value& map, std::string_view key);

// Typed reads. Each raises TypeError naming the expected and the actual kind on a mismatch.
std::string as_string(const Value& value);
// An integer; an unsigned integer beyond the int64 range raises ValueError.
int64_t as_int(const Value& value);
// A float; an integer is accepted and converted.
double as_float(const Value& value);
bool as_bool(const Value& value);

// Equality as the host language means it: maps compare without regard to key order, numbers
// compare by value across kinds (`1 == 1.0`, exactly: 2^53 + 1 differs from 2^53 as a float),
// bool never equals a number, NaN equals nothing.
bool value_equal(const Value& a, const Value& b);

// The order of two numbers of any kinds (signed, unsigned, float) by their exact values, as the
// host orders them: 2^53 + 1 is greater than the float 2^53. Unordered when either is NaN;
// TypeError when either is not a number (a bool is not one).
std::partial_ordering compare_numbers(const Value& a, const Value& b);

// A deep copy of `value`, built without recursion, so that no nesting depth can exhaust the stack
// (the copy constructor recurses once per level).
Value copy_value(const Value& value);

}  // namespace korvel::host

namespace korvel {
using host::as_bool;
using host::as_float;
using host::as_int;
using host::as_string;
using host::at_key;
using host::find_key;
using host::truthy;
using host::Value;
using host::value_equal;
}  // namespace korvel
