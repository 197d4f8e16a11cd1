#include "korvel/organization/policy/conditions.hpp"

#include <string.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <compare>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "korvel/host/number_text.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/text_hash.hpp"
#include "korvel/host/unicode.hpp"
#include "korvel/organization/policy/internal/condition_cache.hpp"

namespace korvel::organization::policy {

std::optional<Value> value_printed_as(std::string_view text) {
  const char* end = text.data() + text.size();
  std::int64_t whole = 0;
  if (auto [at, error] = std::from_chars(text.data(), end, whole);
      error == std::errc() && at == end && host::str_form(Value(whole)) == text) {
    return Value(whole);
  }
  // An id past the signed range is the printed form of the unsigned number a literal spells.
  std::uint64_t large = 0;
  if (auto [at, error] = std::from_chars(text.data(), end, large);
      error == std::errc() && at == end && host::str_form(Value(large)) == text) {
    return Value(large);
  }
  double real = 0;
  if (auto [at, error] = std::from_chars(text.data(), end, real);
      error == std::errc() && at == end && host::str_form(Value(real)) == text) {
    return Value(real);
  }
  if (text == "True" || text == "False") return Value(text == "True");
  return std::nullopt;
}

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

// A value as a number for the ordering operators: an integer or a float as it is, a boolean as 1
// or 0, a text by the float it spells; none for anything else (it orders with nothing).
std::optional<Value> number_of(const Value& value) {
  if (value.is_boolean()) return Value(value.get<bool>() ? 1 : 0);
  if (value.is_number()) return value;
  if (value.is_string()) {
    if (auto number = host::float_from_text(value.get_ref<const std::string&>())) {
      return Value(*number);
    }
  }
  return std::nullopt;
}

// The order of a context value and a literal as numbers, exactly (an integer beyond 2^53 is not
// rounded to a float first); unordered when either is no number or NaN.
std::partial_ordering numeric_order(const Value& value, const std::optional<Value>& literal) {
  const std::optional<Value> number = number_of(value);
  if (!number || !literal) return std::partial_ordering::unordered;
  return host::compare_numbers(*number, *literal);
}

// Equality of a context value with a literal: numbers and booleans by exact numeric value, texts
// by their characters, anything else unequal.
bool equals(const Value& value, const Value& literal) {
  if (value.is_string() || literal.is_string()) {
    return value.is_string() && literal.is_string() &&
           value.get_ref<const std::string&>() == literal.get_ref<const std::string&>();
  }
  const bool numeric_value = value.is_number() || value.is_boolean();
  const bool numeric_literal = literal.is_number() || literal.is_boolean();
  if (!numeric_value || !numeric_literal) return false;
  return host::compare_numbers(*number_of(value), *number_of(literal)) == 0;
}

// Whether `value` `equals` one of `options`. For a field that always holds text, a number or
// truth literal equals a text there when the text is the printed form of a value it equals (42
// and 42.0 name the id "42"; 42 also "42.0", the text a caller's 42.0 becomes), since that is the
// text such a value given for the field becomes; NaN equals nothing, not even "nan". The text is
// read for that value once, at the first option that needs it, so a test costs the options plus
// the text, however long the text and whatever the options hold.
bool any_equal(const Value& value, std::span<const Value> options, bool holds_text) {
  const bool reads_text = holds_text && value.is_string();
  bool printed_read = false;
  std::optional<Value> printed;
  for (const auto& option : options) {
    if (!reads_text || option.is_string()) {
      if (equals(value, option)) return true;
      continue;
    }
    if (!printed_read) {
      printed = value_printed_as(value.get_ref<const std::string&>());
      printed_read = true;
    }
    if (printed && equals(*printed, option)) return true;
  }
  return false;
}

// Whether `needle` occurs in `text`, in time linear in their lengths whatever they hold: both come
// from callers, and the naive search is quadratic for a periodic needle ("a…ab" in "a…a"). The C
// library's search is Two-Way for long needles and bounded per position for short ones.
bool occurs_in(std::string_view text, std::string_view needle) {
  if (needle.empty()) return true;
  return ::memmem(text.data(), text.size(), needle.data(), needle.size()) != nullptr;
}

// Whether `value` holds one of `options`, tried in order; an option that cannot be tested
// against the value (a non-text against a text, anything against a number or boolean) ends
// the test with false.
bool expected_in(const std::vector<Value>& options, const Value& value) {
  for (const auto& option : options) {
    if (value.is_string()) {
      if (!option.is_string()) return false;
      if (occurs_in(value.get_ref<const std::string&>(), option.get_ref<const std::string&>())) {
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
  std::optional<Value> literal_number;
  // The field always holds text: a number or truth literal meets the value its text prints.
  bool holds_text = false;

  bool operator()(const Value& context) const {
    const Value& value = field(context, path);
    switch (op) {
      case Op::EQ:
        return any_equal(value, {&literal, 1}, holds_text);
      case Op::NE:
        return !any_equal(value, {&literal, 1}, holds_text);
      case Op::GT:
        return numeric_order(value, literal_number) > 0;
      case Op::GE:
        return numeric_order(value, literal_number) >= 0;
      case Op::LT:
        return numeric_order(value, literal_number) < 0;
      default:
        return numeric_order(value, literal_number) <= 0;
    }
  }
};

struct Membership {
  std::vector<std::string> path;
  Op op;
  std::vector<Value> options;
  // The field always holds text: "in" and "not_in" read it as `Comparison` does.
  bool holds_text = false;

  bool operator()(const Value& context) const {
    const Value& value = field(context, path);
    switch (op) {
      case Op::CONTAINS:
        return !value.is_null() && expected_in(options, value);
      case Op::IN:
        return any_equal(value, options, holds_text);
      default:
        return !any_equal(value, options, holds_text);
    }
  }
};

struct Always {
  bool operator()(const Value&) const { return true; }
};

using Compiled = std::variant<Always, Comparison, Membership>;

// `condition` without white space at both ends; PolicyError naming the position of the first
// byte that is not UTF-8.
std::string trimmed_condition(std::string_view condition) {
  try {
    return unicode::strip(condition);
  } catch (const ValueError& error) {
    throw PolicyError(std::string("policy condition is not valid UTF-8: ") + error.what());
  }
}

Compiled compile(std::string_view condition, std::span<const std::string_view> text_fields = {}) {
  const std::string text = trimmed_condition(condition);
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
  const bool holds_text =
      std::find(text_fields.begin(), text_fields.end(), parts[0]) != text_fields.end();
  if (*op == Op::IN || *op == Op::NOT_IN || *op == Op::CONTAINS) {
    return Membership{path_of(parts[0]), *op, literal_list(parts[2]), holds_text};
  }
  Value value = literal(parts[2]);
  std::optional<Value> number = number_of(value);
  return Comparison{path_of(parts[0]), *op, std::move(value), std::move(number), holds_text};
}

std::size_t text_bytes(const std::string& text) { return sizeof(std::string) + text.size(); }

std::size_t value_bytes(const Value& value) {
  return sizeof(Value) + (value.is_string() ? text_bytes(value.get_ref<const std::string&>()) : 0);
}

// What keeping `text` and its compiled form costs, near enough to bound the cache by: the key,
// the path words and the literals, each with its own allocation.
std::size_t footprint(const std::string& text, const Compiled& compiled) {
  std::size_t bytes = text_bytes(text) + sizeof(Compiled);
  const auto add_path = [&](const std::vector<std::string>& path) {
    for (const auto& word : path) bytes += text_bytes(word);
  };
  if (const auto* comparison = std::get_if<Comparison>(&compiled)) {
    add_path(comparison->path);
    bytes += value_bytes(comparison->literal);
  } else if (const auto* membership = std::get_if<Membership>(&compiled)) {
    add_path(membership->path);
    for (const auto& option : membership->options) bytes += value_bytes(option);
  }
  return bytes;
}

// Compiled conditions by their exact text, for callers that evaluate the same few texts again
// and again (rules keep their own compiled form). A compiled condition is immutable, so one is
// shared by every thread that asks for it. Bounded in entries and in bytes, so that no caller can
// pin memory through it: once full, the oldest entries go first, and a condition too large to
// keep beside the others is compiled for its call alone. A text that does not compile is not
// kept; it raises on every call.
class CompiledConditions {
 public:
  static constexpr std::size_t kCapacity = 256;

  std::shared_ptr<const Compiled> get(std::string_view condition) {
    {
      const std::lock_guard lock(mutex_);
      if (const auto found = by_text_.find(condition); found != by_text_.end()) {
        return found->second.compiled;
      }
    }
    auto compiled = std::make_shared<const Compiled>(compile(condition));
    std::string text(condition);
    const std::size_t bytes = footprint(text, *compiled);
    if (bytes > internal::CONDITION_CACHE_MAX_ENTRY_BYTES) return compiled;
    const std::lock_guard lock(mutex_);
    const auto [at, added] = by_text_.try_emplace(std::move(text), Entry{compiled, bytes});
    if (!added) return at->second.compiled;  // another thread compiled it meanwhile
    order_.push_back(&at->first);
    bytes_ += bytes;
    while (order_.size() > kCapacity || bytes_ > internal::CONDITION_CACHE_MAX_BYTES) {
      const auto oldest = by_text_.find(*order_.front());
      bytes_ -= oldest->second.bytes;
      by_text_.erase(oldest);
      order_.pop_front();
    }
    return compiled;
  }

  internal::ConditionCacheUsage usage() {
    const std::lock_guard lock(mutex_);
    return {.entries = by_text_.size(), .bytes = bytes_};
  }

 private:
  struct Entry {
    std::shared_ptr<const Compiled> compiled;
    std::size_t bytes = 0;
  };

  std::mutex mutex_;
  host::TextHashMap<Entry> by_text_;
  std::deque<const std::string*> order_;  // keys of by_text_, oldest first (node keys are stable)
  std::size_t bytes_ = 0;
};

CompiledConditions& compiled_conditions() {
  static CompiledConditions cache;
  return cache;
}

}  // namespace

internal::ConditionCacheUsage internal::condition_cache_usage() {
  return compiled_conditions().usage();
}

Predicate parse(std::string_view condition) { return parse(condition, {}); }

Predicate parse(std::string_view condition, std::span<const std::string_view> text_fields) {
  return std::visit([](auto&& test) -> Predicate { return std::move(test); },
                    compile(condition, text_fields));
}

bool evaluate_condition(std::string_view condition, const Value& context) {
  const auto compiled = compiled_conditions().get(condition);
  return std::visit([&](const auto& test) { return test(context); }, *compiled);
}

}  // namespace korvel::organization::policy
