#include "korvel/runtime/knowledge/filters.hpp"

#include <algorithm>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "korvel/host/errors.hpp"
#include "korvel/host/text.hpp"

namespace korvel::runtime::knowledge {

namespace {

// Every test answers one of these instead of raising: a raise per mismatched entry would cost
// more than the whole evaluation.
enum class Order { LESS, EQUAL, GREATER, UNRELATED };
enum class Membership { HOLDS, FAILS, UNRELATED };

bool numeric(const Value& v) { return v.is_number() || v.is_boolean(); }

// Integers of both signs and doubles are exact in a long double, so one comparison relates any
// two numbers as the host does (2^53 + 1 differs from the float 2^53).
long double as_number(const Value& v) {
  switch (v.type()) {
    case Value::value_t::boolean:
      return v.get<bool>() ? 1.0L : 0.0L;
    case Value::value_t::number_integer:
      return static_cast<long double>(v.get<std::int64_t>());
    case Value::value_t::number_unsigned:
      return static_cast<long double>(v.get<std::uint64_t>());
    default:
      return static_cast<long double>(v.get<double>());
  }
}

bool container(const Value& v) { return v.is_array() || v.is_object(); }

bool scalar_equal(const Value& a, const Value& b) {
  if (numeric(a) && numeric(b)) return as_number(a) == as_number(b);
  if (a.type() != b.type()) return false;
  if (a.is_string()) return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
  if (a.is_null()) return true;
  return a == b;
}

// Equality as the filter language means it: numbers across kinds (true == 1 == 1.0), lists in
// order, maps without regard to key order. Walks nested values without recursion.
bool loose_equal(const Value& a, const Value& b) {
  if (!container(a) || !container(b)) return scalar_equal(a, b);
  std::vector<std::pair<const Value*, const Value*>> pending{{&a, &b}};
  while (!pending.empty()) {
    auto [x, y] = pending.back();
    pending.pop_back();
    if (!container(*x) || !container(*y)) {
      if (!scalar_equal(*x, *y)) return false;
      continue;
    }
    if (x->type() != y->type() || x->size() != y->size()) return false;
    if (x->is_array()) {
      for (std::size_t i = 0; i < x->size(); ++i) pending.emplace_back(&(*x)[i], &(*y)[i]);
    } else {
      for (auto it = x->begin(); it != x->end(); ++it) {
        auto other = y->find(it.key());
        if (other == y->end()) return false;
        pending.emplace_back(&it.value(), &*other);
      }
    }
  }
  return true;
}

Order compare_scalars(const Value& a, const Value& b) {
  if (numeric(a) && numeric(b)) {
    const std::partial_ordering order = as_number(a) <=> as_number(b);
    if (order == std::partial_ordering::less) return Order::LESS;
    if (order == std::partial_ordering::greater) return Order::GREATER;
    if (order == std::partial_ordering::equivalent) return Order::EQUAL;
    return Order::UNRELATED;  // NaN
  }
  if (a.is_string() && b.is_string()) {
    const int order = a.get_ref<const std::string&>().compare(b.get_ref<const std::string&>());
    return order < 0 ? Order::LESS : order > 0 ? Order::GREATER : Order::EQUAL;
  }
  return Order::UNRELATED;
}

// How `a` relates to `b` by the host's ordering: numbers, texts (by code point, which UTF-8 byte
// order is) and lists (the first unequal elements decide, else the shorter comes first). Nested
// lists are walked with an explicit stack.
Order compare(const Value& a, const Value& b) {
  if (!a.is_array() || !b.is_array()) return compare_scalars(a, b);
  struct Level {
    const Value* a;
    const Value* b;
    std::size_t next;
  };
  std::vector<Level> levels{{&a, &b, 0}};
  while (!levels.empty()) {
    Level& top = levels.back();
    if (top.next == std::min(top.a->size(), top.b->size())) {
      const std::size_t left = top.a->size();
      const std::size_t right = top.b->size();
      levels.pop_back();
      if (left != right) return left < right ? Order::LESS : Order::GREATER;
      continue;  // equal so far: the enclosing list goes on
    }
    const Value& x = (*top.a)[top.next];
    const Value& y = (*top.b)[top.next];
    ++top.next;
    if (x.is_array() && y.is_array()) {
      levels.push_back({&x, &y, 0});
    } else if (!loose_equal(x, y)) {
      return compare_scalars(x, y);
    }
  }
  return Order::EQUAL;
}

Membership member(const Value& actual, const Value& operand) {
  if (operand.is_array()) {
    for (const Value& element : operand) {
      if (loose_equal(element, actual)) return Membership::HOLDS;
    }
    return Membership::FAILS;
  }
  if (operand.is_string()) {
    if (!actual.is_string()) return Membership::UNRELATED;
    return operand.get_ref<const std::string&>().find(actual.get_ref<const std::string&>()) !=
                   std::string::npos
               ? Membership::HOLDS
               : Membership::FAILS;
  }
  if (operand.is_object()) {
    if (container(actual)) return Membership::UNRELATED;  // not usable as a key
    if (!actual.is_string()) return Membership::FAILS;    // keys are texts
    return operand.contains(actual.get_ref<const std::string&>()) ? Membership::HOLDS
                                                                  : Membership::FAILS;
  }
  return Membership::UNRELATED;
}

enum class Op { NE, IN, NOT_IN, GT, GTE, LT, LTE, NONE };

// Operator and combinator names are told apart by length and letters: no call to compare
// texts on the path every field takes.
Op op_code(std::string_view key) {
  switch (key.size()) {
    case 2:
      if (key[0] == 'n' && key[1] == 'e') return Op::NE;
      if (key[0] == 'i' && key[1] == 'n') return Op::IN;
      if (key[1] != 't') return Op::NONE;
      return key[0] == 'g' ? Op::GT : key[0] == 'l' ? Op::LT : Op::NONE;
    case 3:
      if (key[1] != 't' || key[2] != 'e') return Op::NONE;
      return key[0] == 'g' ? Op::GTE : key[0] == 'l' ? Op::LTE : Op::NONE;
    case 6:
      return key == "not_in" ? Op::NOT_IN : Op::NONE;
    default:
      return Op::NONE;
  }
}

bool is_combinator(std::string_view key) {
  switch (key.size()) {
    case 2:
      return key[0] == 'o' && key[1] == 'r';
    case 3:
      return (key[0] == 'a' && key[1] == 'n' && key[2] == 'd') ||
             (key[0] == 'n' && key[1] == 'o' && key[2] == 't');
    default:
      return false;
  }
}

bool test(Op op, const Value& actual, const Value& operand) {
  switch (op) {
    case Op::NE:
      return !loose_equal(actual, operand);
    case Op::IN:
      return member(actual, operand) == Membership::HOLDS;
    case Op::NOT_IN:
      return member(actual, operand) != Membership::HOLDS;
    default:
      break;
  }
  if (actual.is_null()) return false;
  const Order order = compare(actual, operand);
  switch (op) {
    case Op::GT:
      return order == Order::GREATER;
    case Op::GTE:
      return order == Order::GREATER || order == Order::EQUAL;
    case Op::LT:
      return order == Order::LESS;
    default:
      return order == Order::LESS || order == Order::EQUAL;  // LTE
  }
}

bool match_one(const Value& actual, const Value& condition) {
  if (!condition.is_object() || condition.empty()) return loose_equal(actual, condition);
  const Value::object_t& tests = condition.get_ref<const Value::object_t&>();
  if (tests.size() > FILTER_OPS.size()) return loose_equal(actual, condition);
  std::array<Op, FILTER_OPS.size()> ops{};
  std::size_t count = 0;
  for (const auto& [name, operand] : tests) {
    ops[count] = op_code(name);
    if (ops[count++] == Op::NONE) return loose_equal(actual, condition);  // a literal map
  }
  count = 0;
  for (const auto& [name, operand] : tests) {
    if (!test(ops[count++], actual, operand)) return false;
  }
  return true;
}

const Value& null_value() {
  static const Value null;
  return null;
}

const Value* field_of(const Value::object_t& metadata, const std::string& name) {
  const auto found = metadata.find(name);
  return found == metadata.end() ? nullptr : &found->second;
}

bool match_fields(const Value& metadata, const Value& node) {
  if (node.empty()) return true;
  if (!metadata.is_object()) {
    throw TypeError("filter metadata must be a map, got " + std::string(host::type_name(metadata)));
  }
  const Value::object_t& fields = metadata.get_ref<const Value::object_t&>();
  for (const auto& [name, condition] : node.get_ref<const Value::object_t&>()) {
    const Value* actual = field_of(fields, name);
    if (!match_one(actual ? *actual : null_value(), condition)) return false;
  }
  return true;
}

[[noreturn]] void throw_mixed(const Value& node) {
  std::vector<std::string> combinators;
  std::vector<std::string> keys;
  for (auto it = node.begin(); it != node.end(); ++it) {
    keys.push_back(it.key());
    if (is_combinator(it.key())) combinators.push_back(it.key());
  }
  std::sort(combinators.begin(), combinators.end());
  std::sort(keys.begin(), keys.end());
  throw ValueError("Cannot mix boolean combinator keys (" + host::repr(Value(combinators)) +
                   ") with plain field keys in the same filter dict: " + host::repr(Value(keys)));
}

// One pending combinator: the entries of a combinator node ("and" of its entries), or the
// nodes of an "and" list, an "or" list, or the one node under "not".
struct Frame {
  enum Kind { COMBINATORS, ALL, ANY, NOT } kind;
  Value::const_iterator next;
  Value::const_iterator end;
};

class Evaluator {
 public:
  explicit Evaluator(const Value& metadata) : metadata_(metadata) {}

  bool run(const Value& root) {
    std::optional<bool> result = enter(root);
    for (;;) {
      if (!result) {
        result = advance();
        continue;
      }
      if (frames_.empty()) return *result;
      Frame& top = frames_.back();
      switch (top.kind) {
        case Frame::COMBINATORS:
        case Frame::ALL:
          if (*result) {
            result.reset();  // on to the next entry
          } else {
            frames_.pop_back();
          }
          break;
        case Frame::ANY:
          if (*result) {
            frames_.pop_back();
          } else {
            result.reset();
          }
          break;
        case Frame::NOT:
          frames_.pop_back();
          result = !*result;
          break;
      }
    }
  }

 private:
  // A field node's answer, or nullopt after pushing the frame of a combinator node.
  std::optional<bool> enter(const Value& node) {
    if (!node.is_object()) {
      throw TypeError("a filter node must be a map, got " + std::string(host::type_name(node)));
    }
    std::size_t combinators = 0;
    for (auto it = node.begin(); it != node.end(); ++it) combinators += is_combinator(it.key());
    if (combinators == 0) return match_fields(metadata_, node);
    if (combinators != node.size()) throw_mixed(node);
    frames_.push_back({Frame::COMBINATORS, node.begin(), node.end()});
    return std::nullopt;
  }

  // Moves the top frame on by one entry: the answer when that decides it, else nullopt.
  std::optional<bool> advance() {
    Frame& top = frames_.back();
    if (top.next == top.end) {
      const bool exhausted = top.kind != Frame::ANY;  // an empty "or" holds nothing
      frames_.pop_back();
      return exhausted;
    }
    if (top.kind != Frame::COMBINATORS) return enter(*top.next++);
    const std::string& key = top.next.key();
    const Value& entry = *top.next;
    ++top.next;
    if (key == "not") {
      frames_.push_back({Frame::NOT, entry.end(), entry.end()});
      return enter(entry);
    }
    if (!entry.is_array()) {
      throw TypeError("'" + key + "' takes a list of filter nodes, got " +
                      std::string(host::type_name(entry)));
    }
    frames_.push_back({key == "and" ? Frame::ALL : Frame::ANY, entry.begin(), entry.end()});
    return std::nullopt;
  }

  const Value& metadata_;
  std::vector<Frame> frames_{};
};

}  // namespace

bool is_op_dict(const Value& value) {
  if (!value.is_object() || value.empty()) return false;
  for (const auto& [key, entry] : value.get_ref<const Value::object_t&>()) {
    if (op_code(key) == Op::NONE) return false;
  }
  return true;
}

bool matches(const Value& metadata, const Value& filters) {
  if (!host::truthy(filters)) return true;
  if (filters.is_object()) {
    // The common shape, a node of fields, needs no frames.
    const Value::object_t& keys = filters.get_ref<const Value::object_t&>();
    const bool plain = std::none_of(keys.begin(), keys.end(),
                                    [](const auto& entry) { return is_combinator(entry.first); });
    if (plain) return match_fields(metadata, filters);
  }
  return Evaluator(metadata).run(filters);
}

}  // namespace korvel::runtime::knowledge
