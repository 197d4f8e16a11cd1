#include "korvel/runtime/workflow/internal/condition.hpp"

#include <iterator>
#include <utility>

#include "korvel/host/text.hpp"
#include "korvel/host/unicode.hpp"

namespace korvel::runtime::workflow::internal {
namespace {

using host::Value;

const Value* lookup(std::initializer_list<const Value*> layers, std::string_view key) {
  for (auto layer = std::rbegin(layers); layer != std::rend(layers); ++layer) {
    if (*layer == nullptr) continue;
    if (const Value* value = host::find_key(**layer, key)) return value;
  }
  return nullptr;
}

// Whether the text form of `value` (a missing one reads "None") is `expected`, without building
// that form for a text value, which is its own form.
bool text_form_is(const Value* value, const std::string& expected) {
  if (value == nullptr) return expected == "None";
  if (value->is_string()) return value->get_ref<const std::string&>() == expected;
  return host::str_form(*value) == expected;
}

}  // namespace

Condition parse_condition(std::string_view text) {
  Condition parsed;
  std::string_view op = "==";
  std::size_t at = text.find(op);
  parsed.test = Condition::Test::equal;
  if (at == std::string_view::npos) {
    op = "!=";
    at = text.find(op);
    parsed.test = Condition::Test::not_equal;
  }
  if (at == std::string_view::npos) {
    parsed.test = Condition::Test::truth;
    parsed.key = host::unicode::strip(text);
    return parsed;
  }
  parsed.key = host::unicode::strip(text.substr(0, at));
  parsed.expected = host::unicode::strip(host::unicode::strip(text.substr(at + op.size())), "'\"");
  return parsed;
}

bool holds(const Condition& condition, std::initializer_list<const Value*> layers) {
  const Value* value = lookup(layers, condition.key);
  switch (condition.test) {
    case Condition::Test::truth:
      return value != nullptr && host::truthy(*value);
    case Condition::Test::equal:
      return text_form_is(value, condition.expected);
    case Condition::Test::not_equal:
      return !text_form_is(value, condition.expected);
  }
  return false;
}

const Condition& ConditionCache::get(std::string_view text) {
  if (auto found = parsed_.find(text); found != parsed_.end()) return found->second;
  Condition parsed = parse_condition(text);
  if (parsed_.size() >= kCapacity) parsed_.clear();
  return parsed_.emplace(std::string(text), std::move(parsed)).first->second;
}

}  // namespace korvel::runtime::workflow::internal
