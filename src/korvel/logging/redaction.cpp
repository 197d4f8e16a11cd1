#include "korvel/logging/redaction.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "korvel/logging/internal/secret_names.hpp"
#include "korvel/logging/internal/secret_text.hpp"

namespace korvel::logging {

namespace {

bool is_header_map_name(std::string_view name) {
  const auto words = internal::name_words(name);
  return !words.empty() && words.back() == "headers";
}

// What of a value is hidden, from nothing to all of it. A secret's name in the plural given a
// number or truth value gives a count ("num_secrets": 3), kept; texts are hidden. Inside a list
// or map under it sit the secrets themselves, numbers too ("passwords": {"admin": 123456}), but
// for a model's tokens: their ids and counts ("tokens": {"prompt": 12}) are kept at any depth.
enum class Hidden { nothing, texts, texts_and_inner, all };

// What is hidden below the name `name`, under a parent where `parent` is hidden.
Hidden hidden_under(std::string_view name, Hidden parent) {
  if (parent == Hidden::all || is_header_map_name(name)) return Hidden::all;
  if (!is_secret_name(name)) return parent;
  if (!internal::names_secrets_only(name)) return Hidden::all;
  return std::max(parent, internal::name_words(name).back().ends_with("tokens")
                              ? Hidden::texts
                              : Hidden::texts_and_inner);
}

// Replaces every secret of `root` in place; `hidden` says what of `root` is hidden, by the
// names it sits under.
void redact_in_place(Value& root, Hidden hidden_root) {
  std::vector<std::pair<Value*, Hidden>> pending{{&root, hidden_root}};
  while (!pending.empty()) {
    auto [value, hidden] = pending.back();
    pending.pop_back();
    const Hidden inner = hidden == Hidden::texts_and_inner ? Hidden::all : hidden;
    if (value->is_object()) {
      for (auto& [key, item] : value->get_ref<Value::object_t&>()) {
        pending.emplace_back(&item, hidden_under(key, inner));
      }
    } else if (value->is_array()) {
      for (auto& item : *value) pending.emplace_back(&item, inner);
    } else if (hidden == Hidden::all || (hidden != Hidden::nothing && value->is_string())) {
      if (!value->is_null()) *value = kRedacted;
    } else if (value->is_string()) {
      auto& text = value->get_ref<std::string&>();
      text = redact_text(text);
    }
  }
}

}  // namespace

bool is_secret_name(std::string_view name) { return internal::is_secret_name(name); }

std::string redact_text(std::string_view text) {
  std::string out = internal::hide_url_passwords(text);
  out = internal::hide_bearer_credentials(out);
  return internal::hide_assigned_values(out);
}

Value redact_secrets(Value value) {
  redact_in_place(value, Hidden::nothing);
  return value;
}

Value redact_field(std::string_view name, Value value) {
  redact_in_place(value, hidden_under(name, Hidden::nothing));
  return value;
}

}  // namespace korvel::logging
