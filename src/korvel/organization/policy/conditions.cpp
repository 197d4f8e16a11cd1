#include "korvel/organization/policy/conditions.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "korvel/host/number_text.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/unicode.hpp"

namespace korvel::organization::policy {

namespace {

enum class Op { EQ, NE, GT, GE, LT, LE, IN, NOT_IN, CONTAINS };

std::optional<Op> operator_of(std::string_view word) {
  static constexpr std::array<std::pair<std::string_view, Op>, 9> table = {{
      {"==", Op::EQ},
      {"!=", Op::NE},
      {">", Op::GT},
      {">=", Op::GE},
      {"<", Op::LT},
      {"<=", Op::LE},
      {"in", Op::IN},
      {"not_in", Op::NOT_IN},
      {"contains", Op::CONTAINS},
  }};
  for (const auto& [text, op] : table) {
    if (text == word) return op;
  }
  return std::nullopt;
}

// Whether the number readers could take `token` (already stripped): an ASCII token needs a
// digit or a point after its sign, or an "inf"/"nan" word. Most list items are bare words, and
// skipping both readers for them is most of the cost of compiling a membership test.
bool may_be_number(std::string_view token) {
  std::size_t at = 0;
  if (at < token.size() && (token[at] == '-' || token[at] == '+')) ++at;
  if (at >= token.size()) return false;
  const auto c = static_cast<unsigned char>(token[at]);
  if (c >= 0x80) return true;  // a digit of another script
  return (c >= '0' && c <= '9') || c == '.' || c == 'i' || c == 'I' || c == 'n' || c == 'N';
}

bool equals_ignoring_case(std::string_view text, std::string_view lower_word) {
  if (text.size() != lower_word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_word[i]) return false;
  }
  return true;
}

// One literal from a stripped token: quoted text as written inside the quotes, true/false in
// any case, an integer (one beyond 64 bits reads as a float), a float, or else the token as text.
Value stripped_literal(std::string token) {
  if (token.size() >= 2 && (token.front() == '"' || token.front() == '\'') &&
      token.back() == token.front()) {
    return token.substr(1, token.size() - 2);
  }
  if (equals_ignoring_case(token, "true")) return true;
  if (equals_ignoring_case(token, "false")) return false;
  if (may_be_number(token)) {
    if (auto integer = host::int_from_text(token)) return std::move(*integer);
    if (auto number = host::float_from_text(token)) return *number;
  }
  return token;
}

Value literal(std::string_view raw) { return stripped_literal(unicode::strip(raw)); }

std::vector<Value> literal_list(std::string_view raw) {
  std::string rhs = unicode::strip(raw);
  std::string_view items = rhs;
  if (items.size() >= 2 && items.front() == '[' && items.back() == ']') {
    items = items.substr(1, items.size() - 2);
  }
  std::vector<Value> out;
  std::size_t start = 0;
  while (start <= items.size()) {
    std::size_t comma = items.find(',', start);
    if (comma == std::string_view::npos) comma = items.size();
    std::string item = unicode::strip(items.substr(start, comma - start));
    if (!item.empty()) out.push_back(stripped_literal(std::move(item)));
    start = comma + 1;
  }
  return out;
}

std::vector<std::string> path_of(std::string_view path) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = path.find('.', start);
    if (dot == std::string_view::npos) {
      words.emplace_back(path.substr(start));
      return words;
    }
    words.emplace_back(path.substr(start, dot - start));
    start = dot + 1;
  }
}

const Value& null_value() {
  static const Value null;
  return null;
}

// The value at `path`, walking maps only; null for a missing step.
const Value& field(const Value& context, const std::vector<std::string>& path) {
  const Value* current = &context;
  for (const auto& word : path) {
    if (!current->is_object()) return null_value();
    const auto found = current->find(word);
    if (found == current->end()) return null_value();
    current = &*found;
  }
  return *current;
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double number_of(const Value& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) {
    return host::float_from_text(value.get_ref<const std::string&>()).value_or(kNaN);
  }
  return kNaN;
}

bool is_integral(const Value& value) { return value.is_boolean() || value.is_number_integer(); }

// Exact equality of two integral values (booleans as 1 and 0), across the signed and unsigned
// halves of the 64-bit range.
bool integers_equal(const Value& a, const Value& b) {
  const auto as_signed = [](const Value& v) -> std::optional<std::int64_t> {
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    if (v.is_number_unsigned()) {
      const auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::nullopt;
      }
      return static_cast<std::int64_t>(u);
    }
    return v.get<std::int64_t>();
  };
  const auto sa = as_signed(a);
  const auto sb = as_signed(b);
  if (sa && sb) return *sa == *sb;
  if (!sa && !sb) return a.get<std::uint64_t>() == b.get<std::uint64_t>();
  return false;  // one above the signed range, the other within it
}

// Equality of a context value with a literal: numbers and booleans by numeric value, texts by
// their characters, anything else unequal.
bool equals(const Value& value, const Value& literal) {
  if (value.is_string() || literal.is_string()) {
    return value.is_string() && literal.is_string() &&
           value.get_ref<const std::string&>() == literal.get_ref<const std::string&>();
  }
  const bool numeric_value = value.is_number() || value.is_boolean();
  const bool numeric_literal = literal.is_number() || literal.is_boolean();
  if (!numeric_value || !numeric_literal) return false;
  if (is_integral(value) && is_integral(literal)) return integers_equal(value, literal);
  return number_of(value) == number_of(literal);
}

bool any_equal(const Value& value, const std::vector<Value>& options) {
  for (const auto& option : options) {
    if (equals(value, option)) return true;
  }
  return false;
}

// Whether `value` holds one of `options`, tried in order; an option that cannot be tested
// against the value (a non-text against a text, anything against a number or boolean) ends
// the test with false.
bool expected_in(const std::vector<Value>& options, const Value& value) {
  for (const auto& option : options) {
    if (value.is_string()) {
      if (!option.is_string()) return false;
      if (value.get_ref<const std::string&>().find(option.get_ref<const std::string&>()) !=
          std::string::npos) {
        return true;
      }
    } else if (value.is_array()) {
      for (const auto& element : value) {
        if (equals(element, option)) return true;
      }
    } else if (value.is_object()) {
      if (option.is_string() && value.contains(option.get_ref<const std::string&>())) return true;
    } else {
      return false;
    }
  }
  return false;
}

struct Comparison {
  std::vector<std::string> path;
  Op op;
  Value literal;
  double literal_number;

  bool operator()(const Value& context) const {
    const Value& value = field(context, path);
    switch (op) {
      case Op::EQ:
        return equals(value, literal);
      case Op::NE:
        return !equals(value, literal);
      case Op::GT:
        return number_of(value) > literal_number;
      case Op::GE:
        return number_of(value) >= literal_number;
      case Op::LT:
        return number_of(value) < literal_number;
      default:
        return number_of(value) <= literal_number;
    }
  }
};

struct Membership {
  std::vector<std::string> path;
  Op op;
  std::vector<Value> options;

  bool operator()(const Value& context) const {
    const Value& value = field(context, path);
    switch (op) {
      case Op::CONTAINS:
        return !value.is_null() && expected_in(options, value);
      case Op::IN:
        return any_equal(value, options);
      default:
        return !any_equal(value, options);
    }
  }
};

struct Always {
  bool operator()(const Value&) const { return true; }
};

using Compiled = std::variant<Always, Comparison, Membership>;

Compiled compile(std::string_view condition) {
  const std::string text = unicode::strip(condition);
  if (text.empty()) return Always{};
  std::vector<std::string> parts = unicode::split(text, 2);
  if (parts.size() < 3) {
    throw PolicyError("malformed policy condition: " + host::repr_string(text));
  }
  const auto op = operator_of(parts[1]);
  if (!op) {
    throw PolicyError(fmt::format("unknown operator {} in condition: {}",
                                  host::repr_string(parts[1]), host::repr_string(text)));
  }
  if (*op == Op::IN || *op == Op::NOT_IN || *op == Op::CONTAINS) {
    return Membership{path_of(parts[0]), *op, literal_list(parts[2])};
  }
  Value value = literal(parts[2]);
  const double number = number_of(value);
  return Comparison{path_of(parts[0]), *op, std::move(value), number};
}

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept {
    return std::hash<std::string_view>{}(text);
  }
};

// Compiled conditions by their exact text, for callers that evaluate the same few texts again
// and again (rules keep their own compiled form). A compiled condition is immutable, so one is
// shared by every thread that asks for it. Bounded: once full, the oldest entry goes first.
// A text that does not compile is not kept; it raises on every call.
class CompiledConditions {
 public:
  static constexpr std::size_t kCapacity = 256;

  std::shared_ptr<const Compiled> get(std::string_view condition) {
    {
      const std::lock_guard lock(mutex_);
      if (const auto found = by_text_.find(condition); found != by_text_.end()) {
        return found->second;
      }
    }
    auto compiled = std::make_shared<const Compiled>(compile(condition));
    const std::lock_guard lock(mutex_);
    const auto [at, added] = by_text_.try_emplace(std::string(condition), compiled);
    if (!added) return at->second;  // another thread compiled it meanwhile
    order_.push_back(&at->first);
    if (order_.size() > kCapacity) {
      by_text_.erase(by_text_.find(*order_.front()));
      order_.pop_front();
    }
    return compiled;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<const Compiled>, TextHash, std::equal_to<>>
      by_text_;
  std::deque<const std::string*> order_;  // keys of by_text_, oldest first (node keys are stable)
};

CompiledConditions& compiled_conditions() {
  static CompiledConditions cache;
  return cache;
}

}  // namespace

Predicate parse(std::string_view condition) {
  return std::visit([](auto&& test) -> Predicate { return std::move(test); }, compile(condition));
}

bool evaluate_condition(std::string_view condition, const Value& context) {
  const auto compiled = compiled_conditions().get(condition);
  return std::visit([&](const auto& test) { return test(context); }, *compiled);
}

}  // namespace korvel::organization::policy
