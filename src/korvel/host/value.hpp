// The one dynamic value of the library and the helpers every area uses on it.
//
// `Value` is an `nlohmann::basic_json` with nlohmann's whole interface: null, bool, integer,
// float (kept apart: `30000` is not `30000.0`), string, array and insertion-ordered map
// (`ValueObject`: lookups are O(1) on average). Its `==` is order-sensitive, so compare maps with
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
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "korvel/host/value_object.hpp"

namespace korvel::host {

using Value = nlohmann::basic_json<ValueObject>;

namespace internal {
// Ends, without recursion, every container nested in `items`, leaving the plain items in place
// for their container to end: the heavy half of ending a `Value` (see below).
void end_nested(Value::array_t& items) noexcept;
void end_nested(Value::object_t& entries) noexcept;
// Fills the empty list or map `copy` with a deep copy of the items of the list or map `source`
// (of the same kind), without recursion: the heavy half of copying a `Value` (see below).
void copy_nested(const Value& source, Value& copy);
// `a == b`, without recursion (see below).
bool equal_in_order(const Value& a, const Value& b) noexcept;
}  // namespace internal

}  // namespace korvel::host

NLOHMANN_JSON_NAMESPACE_BEGIN
// Copying, comparing and ending a `Value` never recurse, so that no depth of nesting (the reader
// takes any depth its caller allows) can exhaust a thread's stack; nlohmann's own copy and `==`
// recurse once per level.
//
// A copy of a plain value is nlohmann's; a list or map starts empty and is filled by a walk with
// a stack of its own.
template <>
inline korvel::host::Value::basic_json(const basic_json& other) : m_type(other.m_type) {
  switch (m_type) {
    case value_t::object:
    case value_t::array:
      m_value = m_type;
      korvel::host::internal::copy_nested(other, *this);
      break;
    case value_t::string:
      m_value = *other.m_value.string;
      break;
    case value_t::binary:
      m_value = *other.m_value.binary;
      break;
    case value_t::boolean:
      m_value = other.m_value.boolean;
      break;
    case value_t::number_integer:
      m_value = other.m_value.number_integer;
      break;
    case value_t::number_unsigned:
      m_value = other.m_value.number_unsigned;
      break;
    case value_t::number_float:
      m_value = other.m_value.number_float;
      break;
    case value_t::null:
    case value_t::discarded:
      break;
  }
}

// As nlohmann's `==`: the same kinds compare their contents (maps in order), numbers compare
// across kinds by converting, NaN and discarded values equal nothing.
template <>
inline bool korvel::host::Value::operator==(const basic_json& other) const noexcept {
  return korvel::host::internal::equal_in_order(*this, other);
}

// Ending a `Value` never recurses, as with nlohmann's own, but sets aside only the children that
// hold items of their own: a map or list of plain items is freed without a scratch allocation and
// without moving each item first, and a moved-from or plain value costs one inline test.
template <>
inline void korvel::host::Value::json_value::destroy(value_t t) {
  switch (t) {
    case value_t::object: {
      korvel::host::internal::end_nested(*object);
      std::allocator<object_t> alloc;
      std::allocator_traits<decltype(alloc)>::destroy(alloc, object);
      std::allocator_traits<decltype(alloc)>::deallocate(alloc, object, 1);
      break;
    }
    case value_t::array: {
      korvel::host::internal::end_nested(*array);
      std::allocator<array_t> alloc;
      std::allocator_traits<decltype(alloc)>::destroy(alloc, array);
      std::allocator_traits<decltype(alloc)>::deallocate(alloc, array, 1);
      break;
    }
    case value_t::string: {
      std::allocator<string_t> alloc;
      std::allocator_traits<decltype(alloc)>::destroy(alloc, string);
      std::allocator_traits<decltype(alloc)>::deallocate(alloc, string, 1);
      break;
    }
    case value_t::binary: {
      std::allocator<binary_t> alloc;
      std::allocator_traits<decltype(alloc)>::destroy(alloc, binary);
      std::allocator_traits<decltype(alloc)>::deallocate(alloc, binary, 1);
      break;
    }
    default:
      break;
  }
}
NLOHMANN_JSON_NAMESPACE_END

namespace korvel::host {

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
