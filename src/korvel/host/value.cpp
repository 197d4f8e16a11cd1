#include "korvel/host/value.hpp"

#include <cmath>
#include <compare>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "korvel/host/errors.hpp"
#include "korvel/host/internal/walk_stack.hpp"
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

// What comparing one pair of values needs next.
enum class Settled { differ, equal, open_both };

// Settles a pair unless it is two non-empty lists or maps of one kind and size, whose items are
// still to compare (open_both). `plain_equal` settles a pair that is not two lists or two maps.
template <class PlainEqual>
Settled settle(const Value& x, const Value& y, PlainEqual plain_equal) {
  using Kind = Value::value_t;
  const Kind kind = x.type();
  size_t size = 0;
  if (kind == Kind::array && y.type() == kind) {
    size = x.get_ptr<const Value::array_t*>()->size();
    if (size != y.get_ptr<const Value::array_t*>()->size()) return Settled::differ;
  } else if (kind == Kind::object && y.type() == kind) {
    size = x.get_ptr<const Value::object_t*>()->size();
    if (size != y.get_ptr<const Value::object_t*>()->size()) return Settled::differ;
  } else {
    return plain_equal(x, y) ? Settled::equal : Settled::differ;
  }
  return size == 0 ? Settled::equal : Settled::open_both;
}

// A list or map of the left value and its counterpart on the right, of one kind and size, whose
// items from `next` on are still to compare.
struct EqualFrame {
  const Value* a;
  const Value* b;
  size_t next;
};

// Compares the items of `frame` from its `next` on until a pair of lists or maps with items to
// compare comes (open_both: `frame.next` is past it and `opened` holds it), a pair differs
// (differ) or the items end (equal). See walk_items_equal for `map_entry`.
template <class PlainEqual, class MapEntry>
Settled settle_until_open(EqualFrame& frame, EqualFrame& opened, PlainEqual plain_equal,
                          MapEntry map_entry) {
  const size_t size = frame.a->size();
  while (frame.next < size) {
    const size_t index = frame.next++;
    const Value* x;
    const Value* y;
    if (frame.a->is_array()) {
      x = &frame.a->get_ref<const Value::array_t&>()[index];
      y = &frame.b->get_ref<const Value::array_t&>()[index];
    } else {
      const auto& xs = frame.a->get_ref<const Value::object_t&>();
      x = &(xs.begin() + index)->second;
      y = map_entry(xs, frame.b->get_ref<const Value::object_t&>(), index);
      if (y == nullptr) return Settled::differ;
    }
    const Settled settled = settle(*x, *y, plain_equal);
    if (settled != Settled::equal) {
      opened = {x, y, 0};
      return settled;
    }
  }
  return Settled::equal;
}

// The items of `a` and `b`, two lists or two maps of one kind and size, compared side by side
// without recursion. `map_entry` gives the entry of the map `b` that the entry at `index` of the
// map `a` compares with, or nullptr when there is none. Before a pair of lists or maps is opened,
// the items after it are compared up to the next such pair; a list or map with none left is done
// and does not wait, so the stack holds only the lists and maps with a nested pair still to open
// (none for a chain of lists and maps, whatever plain items sit beside each level). It is on this
// thread's stack up to its inline depth; when a deeper value finds no memory for more, the pairs
// that would wait are compared in nested walks, so the answer never depends on the heap.
template <class PlainEqual, class MapEntry>
bool walk_items_equal(const Value& a, const Value& b, PlainEqual plain_equal, MapEntry map_entry) {
  internal::WalkStack<EqualFrame> open;
  EqualFrame current{&a, &b, 0};
  for (;;) {
    EqualFrame down{};
    const Settled found = settle_until_open(current, down, plain_equal, map_entry);
    if (found == Settled::differ) return false;
    if (found == Settled::equal) {
      if (open.empty()) return true;
      current = open.top();
      open.pop();
      continue;
    }
    EqualFrame later{};
    const Settled after = settle_until_open(current, later, plain_equal, map_entry);
    if (after == Settled::differ) return false;
    if (after == Settled::open_both) {
      --current.next;  // the pair `later` is compared again in its turn
      if (!open.try_push(current)) {
        // No room to wait: the pairs left in `current` are compared now, each in a nested walk,
        // and `down` after them, with nothing behind it.
        for (;;) {
          const Settled rest = settle_until_open(current, later, plain_equal, map_entry);
          if (rest == Settled::differ) return false;
          if (rest == Settled::equal) break;
          if (!walk_items_equal(*later.a, *later.b, plain_equal, map_entry)) return false;
        }
      }
    }
    current = down;
  }
}

// The levels of nesting a comparison takes by recursion, which costs common values nothing to
// set up; a pair nested deeper is handed to the walk.
constexpr int kRecursiveLevels = 16;

// Whether `x` and `y` are equal, `open_both` comparing their items when they are two non-empty
// lists or maps of one kind and size.
template <class PlainEqual, class OpenBoth>
bool pair_equal(const Value& x, const Value& y, PlainEqual plain_equal, OpenBoth open_both) {
  switch (settle(x, y, plain_equal)) {
    case Settled::differ:
      return false;
    case Settled::equal:
      return true;
    case Settled::open_both:
      break;
  }
  return open_both(x, y);
}

// The items of `a` and `b`, two lists or two maps of one kind and size, compared side by side,
// recursing into nested pairs `levels` deep and walking below that (see walk_items_equal for
// `map_entry`).
template <class PlainEqual, class MapEntry>
bool items_equal(const Value& a, const Value& b, PlainEqual plain_equal, MapEntry map_entry,
                 int levels) {
  const auto open_both = [&](const Value& x, const Value& y) {
    return levels > 0 ? items_equal(x, y, plain_equal, map_entry, levels - 1)
                      : walk_items_equal(x, y, plain_equal, map_entry);
  };
  if (a.is_array()) {
    const auto& xs = *a.get_ptr<const Value::array_t*>();
    const auto& ys = *b.get_ptr<const Value::array_t*>();
    for (size_t i = 0; i < xs.size(); ++i) {
      if (!pair_equal(xs[i], ys[i], plain_equal, open_both)) return false;
    }
    return true;
  }
  const auto& xs = *a.get_ptr<const Value::object_t*>();
  const auto& ys = *b.get_ptr<const Value::object_t*>();
  for (size_t i = 0; i < xs.size(); ++i) {
    const Value* other = map_entry(xs, ys, i);
    if (other == nullptr || !pair_equal((xs.begin() + i)->second, *other, plain_equal, open_both)) {
      return false;
    }
  }
  return true;
}

// Compares two values of any depth: by recursion for the first levels, by a walk with a stack of
// its own below them.
template <class PlainEqual, class MapEntry>
bool values_equal(const Value& a, const Value& b, PlainEqual plain_equal, MapEntry map_entry) {
  return pair_equal(a, b, plain_equal, [&](const Value& x, const Value& y) {
    return items_equal(x, y, plain_equal, map_entry, kRecursiveLevels);
  });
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
  return values_equal(a, b, plain_equal, map_entry);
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
  return values_equal(a, b, plain_equal, map_entry);
}

namespace {

bool holds_items(const Value& value) { return value.is_structured() && !value.empty(); }

// The copy of an item as it goes in: a plain item whole, a list or map empty, to be filled in its
// turn.
Value first_copy(const Value& item) {
  return item.is_structured() ? Value(item.type()) : Value(item);
}

// Fills the empty list or map `to` with first copies of the items of `from`, a map with the keys
// and index of `from`. Returns whether a list or map with items of its own is among them.
bool fill(const Value& from, Value& to) {
  bool nested = false;
  const auto copied = [&nested](const Value& item) {
    nested = nested || holds_items(item);
    return first_copy(item);
  };
  if (from.is_array()) {
    const auto& source = from.get_ref<const Value::array_t&>();
    auto& items = to.get_ref<Value::array_t&>();
    // Reserved first: the places of the nested items stay put until their turn.
    items.reserve(source.size());
    for (const Value& item : source) {
      if (item.is_structured()) {
        nested = nested || !item.empty();
        items.emplace_back(item.type());
      } else {
        items.push_back(item);
      }
    }
  } else {
    to.get_ref<Value::object_t&>().copy_keys_of(from.get_ref<const Value::object_t&>(), copied);
  }
  return nested;
}

// A list or map of the source and its copy, whose items from `next` on are still to fill.
struct CopyFrame {
  const Value* from;
  Value* to;
  size_t next;
};

}  // namespace

void copy_nested(const Value& source, Value& copy) {
  try {
    if (!fill(source, copy)) return;
    // The lists and maps open on the way down: as many as the value is deep.
    WalkStack<CopyFrame> open;
    CopyFrame current{&source, &copy, 0};
    for (;;) {
      const Value* down_from = nullptr;
      Value* down_to = nullptr;
      const size_t size = current.from->size();
      while (current.next < size && down_from == nullptr) {
        const size_t index = current.next++;
        const Value* from;
        Value* to;
        if (current.from->is_array()) {
          from = &current.from->get_ref<const Value::array_t&>()[index];
          to = &current.to->get_ref<Value::array_t&>()[index];
        } else {
          from = &(current.from->get_ref<const Value::object_t&>().begin() + index)->second;
          to = &(current.to->get_ref<Value::object_t&>().begin() + index)->second;
        }
        if (holds_items(*from)) {
          down_from = from;
          down_to = to;
        }
      }
      if (down_from == nullptr) {
        if (open.empty()) return;
        current = open.top();
        open.pop();
      } else if (fill(*down_from, *down_to)) {
        open.push(current);
        current = {down_from, down_to, 0};
      }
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
