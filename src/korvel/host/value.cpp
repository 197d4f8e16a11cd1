#include "korvel/host/value.hpp"

#include <cmath>
#include <compare>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "korvel/host/errors.hpp"
#include "korvel/host/text.hpp"

namespace korvel::host {

namespace {

[[noreturn]] void raise_kind_mismatch(std::string_view expected, const Value& value) {
  throw TypeError(fmt::format("expected {}, got {}", expected, type_name(value)));
}

// The order of the integer `i` and the float `f` by their exact values.
template <typename Int>
std::partial_ordering compare_int_float(Int i, double f) {
  if (std::isnan(f)) return std::partial_ordering::unordered;
  // Every float at or beyond 2^63 (2^64 for unsigned) lies outside the integer's range.
  constexpr double upper = std::is_signed_v<Int> ? 0x1p63 : 0x1p64;
  constexpr double lower = std::is_signed_v<Int> ? -0x1p63 : 0.0;
  if (f >= upper) return std::partial_ordering::less;
  if (f < lower) return std::partial_ordering::greater;
  // The integer part of `f` is now exact in `Int`; when it equals `i`, the fraction decides.
  const double whole = std::trunc(f);
  const auto whole_int = static_cast<Int>(whole);
  if (i != whole_int) return i <=> whole_int;
  return whole <=> f;
}

}  // namespace

std::partial_ordering compare_numbers(const Value& a, const Value& b) {
  using Kind = Value::value_t;
  if (!a.is_number()) raise_kind_mismatch("a number", a);
  if (!b.is_number()) raise_kind_mismatch("a number", b);
  const Kind ka = a.type();
  const Kind kb = b.type();
  if (ka == Kind::number_float && kb == Kind::number_float) {
    return a.get<double>() <=> b.get<double>();
  }
  if (ka == Kind::number_float) return 0 <=> compare_numbers(b, a);
  // `a` is an integer from here on.
  if (kb == Kind::number_float) {
    return ka == Kind::number_unsigned ? compare_int_float(a.get<uint64_t>(), b.get<double>())
                                       : compare_int_float(a.get<int64_t>(), b.get<double>());
  }
  if (ka == kb) {
    return ka == Kind::number_unsigned ? a.get<uint64_t>() <=> b.get<uint64_t>()
                                       : a.get<int64_t>() <=> b.get<int64_t>();
  }
  // One signed, one unsigned: a negative signed one is the smaller.
  if (ka == Kind::number_integer) {
    const int64_t s = a.get<int64_t>();
    if (s < 0) return std::partial_ordering::less;
    return static_cast<uint64_t>(s) <=> b.get<uint64_t>();
  }
  return 0 <=> compare_numbers(b, a);
}

namespace {

bool numbers_equal(const Value& a, const Value& b) { return compare_numbers(a, b) == 0; }

bool maps_equal(const Value& a, const Value& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [key, value] : a.items()) {
    const Value* other = find_key(b, key);
    if (other == nullptr || !value_equal(value, *other)) return false;
  }
  return true;
}

bool lists_equal(const Value& a, const Value& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!value_equal(a[i], b[i])) return false;
  }
  return true;
}

}  // namespace

bool truthy(const Value& value) {
  switch (value.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
      return false;
    case Value::value_t::boolean:
      return value.get<bool>();
    case Value::value_t::number_integer:
      return value.get<int64_t>() != 0;
    case Value::value_t::number_unsigned:
      return value.get<uint64_t>() != 0;
    case Value::value_t::number_float:
      return value.get<double>() != 0.0;
    case Value::value_t::string:
      return !value.get_ref<const std::string&>().empty();
    case Value::value_t::array:
    case Value::value_t::object:
      return !value.empty();
    case Value::value_t::binary:
      return !value.get_binary().empty();
  }
  return false;
}

bool is_int(const Value& value) { return value.is_number_integer(); }

bool is_float(const Value& value) { return value.is_number_float(); }

bool is_number(const Value& value) { return value.is_number(); }

std::string_view type_name(const Value& value) {
  switch (value.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
      return "NoneType";
    case Value::value_t::boolean:
      return "bool";
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
      return "int";
    case Value::value_t::number_float:
      return "float";
    case Value::value_t::string:
      return "str";
    case Value::value_t::array:
      return "list";
    case Value::value_t::object:
      return "dict";
    case Value::value_t::binary:
      return "bytes";
  }
  return "NoneType";
}

const Value* find_key(const Value& map, std::string_view key) {
  if (!map.is_object()) raise_kind_mismatch("dict", map);
  for (const auto& entry : map.get_ref<const Value::object_t&>()) {
    if (entry.first == key) return &entry.second;
  }
  return nullptr;
}

const Value& at_key(const Value& map, std::string_view key) {
  const Value* found = find_key(map, key);
  if (found == nullptr) throw KeyError(repr_string(key));
  return *found;
}

std::string as_string(const Value& value) {
  if (!value.is_string()) raise_kind_mismatch("str", value);
  return value.get_ref<const std::string&>();
}

int64_t as_int(const Value& value) {
  if (value.is_number_unsigned()) {
    const auto u = value.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      throw ValueError(fmt::format("integer {} is too large for a 64-bit signed integer", u));
    }
    return static_cast<int64_t>(u);
  }
  if (!value.is_number_integer()) raise_kind_mismatch("int", value);
  return value.get<int64_t>();
}

double as_float(const Value& value) {
  if (!value.is_number()) raise_kind_mismatch("float", value);
  return value.get<double>();
}

bool as_bool(const Value& value) {
  if (!value.is_boolean()) raise_kind_mismatch("bool", value);
  return value.get<bool>();
}

bool value_equal(const Value& a, const Value& b) {
  if (a.is_number() && b.is_number()) return numbers_equal(a, b);
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Value::value_t::object:
      return maps_equal(a, b);
    case Value::value_t::array:
      return lists_equal(a, b);
    default:
      return a == b;
  }
}

Value copy_value(const Value& value) {
  if (!value.is_structured()) return value;
  Value copy = value.is_array() ? Value::array() : Value::object();
  // Each pending pair is a source container and its empty copy. A copy's items are reserved
  // before any is added, so the places of the containers among them stay put until their turn.
  struct Pending {
    const Value* from;
    Value* to;
  };
  std::vector<Pending> pending{{&value, &copy}};
  const auto shell = [](const Value& item) {
    return item.is_array() ? Value::array() : Value::object();
  };
  while (!pending.empty()) {
    const auto [from, to] = pending.back();
    pending.pop_back();
    if (from->is_array()) {
      auto& items = to->get_ref<Value::array_t&>();
      items.reserve(from->size());
      for (const Value& item : from->get_ref<const Value::array_t&>()) {
        items.push_back(item.is_structured() ? shell(item) : item);
        if (item.is_structured()) pending.push_back({&item, &items.back()});
      }
    } else {
      auto& entries = to->get_ref<Value::object_t&>();
      entries.reserve(from->size());
      // The source's keys are distinct: appending skips the map's look-up per key.
      for (const auto& [key, item] : from->get_ref<const Value::object_t&>()) {
        entries.emplace_back(key, item.is_structured() ? shell(item) : item);
        if (item.is_structured()) pending.push_back({&item, &entries.back().second});
      }
    }
  }
  return copy;
}

}  // namespace korvel::host
