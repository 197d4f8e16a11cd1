#include "korvel/host/value.hpp"

#include <array>
#include <cmath>
#include <compare>
#include <limits>
#include <type_traits>
#include <utility>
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

// The stack of a walk over a value: its first entries, as many as most values ever hold, wait in
// place and only later ones on the heap, so that walking a common value allocates nothing.
template <class Entry>
class WalkStack {
 public:
  bool empty() const noexcept { return near_size_ == 0; }
  void push(const Entry& entry) {
    if (near_size_ < near_.size()) {
      near_[near_size_++] = entry;
    } else {
      far_.push_back(entry);
    }
  }
  // The entry pushed last. The heap holds entries only while the places are full, and always the
  // later ones.
  Entry pop() noexcept {
    if (far_.empty()) return near_[--near_size_];
    const Entry entry = far_.back();
    far_.pop_back();
    return entry;
  }

 private:
  std::array<Entry, 16> near_;
  size_t near_size_ = 0;
  std::vector<Entry> far_;
};

// Walks two values side by side with a stack of its own, so that no depth of nesting recurses.
// `plain_equal` settles a pair that is not two lists or two maps; `map_entry` gives the entry of
// the map `b` that the entry at `index` of the map `a` compares with, or nullptr when there is
// none. Two lists or maps of different sizes differ. Only nested lists and maps wait on the
// stack, so comparing plain values or flat containers allocates nothing.
template <class PlainEqual, class MapEntry>
bool walk_equal(const Value& a, const Value& b, PlainEqual plain_equal, MapEntry map_entry) {
  // Lists or maps of one kind and size whose items are still to compare.
  WalkStack<std::pair<const Value*, const Value*>> nested;
  const auto settle = [&](const Value& x, const Value& y) {
    if (!x.is_structured() || x.type() != y.type()) return plain_equal(x, y);
    if (x.size() != y.size()) return false;
    if (!x.empty()) nested.push({&x, &y});
    return true;
  };
  const auto items_equal = [&](const Value& x, const Value& y) {
    if (x.is_array()) {
      const auto& xs = x.get_ref<const Value::array_t&>();
      const auto& ys = y.get_ref<const Value::array_t&>();
      for (size_t i = 0; i < xs.size(); ++i) {
        if (!settle(xs[i], ys[i])) return false;
      }
      return true;
    }
    const auto& xs = x.get_ref<const Value::object_t&>();
    const auto& ys = y.get_ref<const Value::object_t&>();
    for (size_t i = 0; i < xs.size(); ++i) {
      const Value* other = map_entry(xs, ys, i);
      if (other == nullptr || !settle((xs.begin() + i)->second, *other)) return false;
    }
    return true;
  };
  if (!a.is_structured() || a.type() != b.type()) return plain_equal(a, b);
  if (a.size() != b.size() || !items_equal(a, b)) return false;
  while (!nested.empty()) {
    const auto [x, y] = nested.pop();
    if (!items_equal(*x, *y)) return false;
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
  const auto& entries = map.get_ref<const Value::object_t&>();
  const auto found = entries.find(key);
  return found == entries.end() ? nullptr : &found->second;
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
  const auto plain_equal = [](const Value& x, const Value& y) {
    if (x.is_number() && y.is_number()) return numbers_equal(x, y);
    return x.type() == y.type() && x == y;
  };
  const auto map_entry = [](const Value::object_t& xs, const Value::object_t& ys,
                            size_t index) -> const Value* {
    const auto found = ys.find((xs.begin() + index)->first);
    return found == ys.end() ? nullptr : &found->second;
  };
  return walk_equal(a, b, plain_equal, map_entry);
}

namespace internal {

bool equal_in_order(const Value& a, const Value& b) noexcept {
  using Kind = Value::value_t;
  // nlohmann's rules for one pair: numbers of two kinds compare converted, NaN and a discarded
  // value equal nothing.
  const auto plain_equal = [](const Value& x, const Value& y) {
    const Kind kind = x.type();
    if (kind == y.type()) {
      switch (kind) {
        case Kind::null:
          return true;
        case Kind::boolean:
          return *x.get_ptr<const Value::boolean_t*>() == *y.get_ptr<const Value::boolean_t*>();
        case Kind::number_integer:
          return *x.get_ptr<const Value::number_integer_t*>() ==
                 *y.get_ptr<const Value::number_integer_t*>();
        case Kind::number_unsigned:
          return *x.get_ptr<const Value::number_unsigned_t*>() ==
                 *y.get_ptr<const Value::number_unsigned_t*>();
        case Kind::number_float:
          return *x.get_ptr<const Value::number_float_t*>() ==
                 *y.get_ptr<const Value::number_float_t*>();
        case Kind::string:
          return *x.get_ptr<const Value::string_t*>() == *y.get_ptr<const Value::string_t*>();
        case Kind::binary:
          return x.get_binary() == y.get_binary();
        default:
          return false;
      }
    }
    if (!x.is_number() || !y.is_number()) return false;
    if (x.is_number_float() || y.is_number_float()) return x.get<double>() == y.get<double>();
    return x.get<int64_t>() == y.get<int64_t>();
  };
  const auto map_entry = [](const Value::object_t& xs, const Value::object_t& ys,
                            size_t index) -> const Value* {
    const auto& x = *(xs.begin() + index);
    const auto& y = *(ys.begin() + index);
    return x.first == y.first ? &y.second : nullptr;
  };
  return walk_equal(a, b, plain_equal, map_entry);
}

void copy_nested(const Value& source, Value& copy) {
  // Each pending pair is a source container and its empty copy; only nested containers wait, so
  // copying a flat one allocates no stack. A copy's items are reserved before any is added, so
  // the places of the containers among them stay put until their turn.
  struct Pending {
    const Value* from;
    Value* to;
  };
  WalkStack<Pending> pending;
  // A plain item is copied in place; a list or map goes in empty, to be filled in its turn.
  const auto fill = [&](const Value& from, Value& to) {
    if (from.is_array()) {
      auto& items = to.get_ref<Value::array_t&>();
      items.reserve(from.size());
      for (const Value& item : from.get_ref<const Value::array_t&>()) {
        if (!item.is_structured()) {
          items.push_back(item);
          continue;
        }
        items.emplace_back(item.type());
        if (!item.empty()) pending.push({&item, &items.back()});
      }
    } else {
      auto& entries = to.get_ref<Value::object_t&>();
      entries.reserve(from.size());
      // The source's keys are distinct: appending skips the map's look-up per key.
      for (const auto& [key, item] : from.get_ref<const Value::object_t&>()) {
        if (!item.is_structured()) {
          entries.emplace_back(key, item);
          continue;
        }
        Value& added = entries.emplace_back(key, item.type()).second;
        if (!item.empty()) pending.push({&item, &added});
      }
    }
  };
  try {
    fill(source, copy);
    while (!pending.empty()) {
      const auto [from, to] = pending.pop();
      fill(*from, *to);
    }
  } catch (...) {
    // `copy` is the object under construction: when its constructor throws, no destructor ends
    // it, so the items copied so far are ended here, leaving it null.
    copy = Value();
    throw;
  }
}

}  // namespace internal

namespace internal {
namespace {

bool holds_items(const Value& value) { return value.is_structured() && !value.empty(); }

// Takes the children of `container` that hold items of their own, leaving plain ones in place.
template <class Container>
void set_aside(Container& container, std::vector<Value>& pending) {
  for (auto& child : container) {
    Value& item = [&child]() -> Value& {
      if constexpr (std::is_same_v<Container, Value::object_t>) {
        return child.second;
      } else {
        return child;
      }
    }();
    if (holds_items(item)) pending.push_back(std::move(item));
  }
}

// Ends the set-aside containers one at a time: each gives up its own nested containers first, so
// ending it ends only plain items, and no depth of nesting recurses.
template <class Container>
void end_all(Container& container) noexcept {
  std::vector<Value> pending;
  set_aside(container, pending);
  while (!pending.empty()) {
    Value current = std::move(pending.back());
    pending.pop_back();
    if (current.is_array()) {
      set_aside(current.get_ref<Value::array_t&>(), pending);
    } else {
      set_aside(current.get_ref<Value::object_t&>(), pending);
    }
  }
}

}  // namespace

void end_nested(Value::array_t& items) noexcept { end_all(items); }
void end_nested(Value::object_t& entries) noexcept { end_all(entries); }

}  // namespace internal

}  // namespace korvel::host
