#include "korvel/logging/redaction.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "korvel/logging/internal/secret_text.hpp"

namespace korvel::logging {

namespace {

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return (c >= 'a' && c <= 'z') || static_cast<unsigned char>(c) >= 0x80; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The words of a name, lower-cased: split at every other character than letters and digits, and
// where the case changes ("openaiApiKey" -> openai api key, "APIKey" -> api key).
std::vector<std::string> words_of(std::string_view name) {
  std::vector<std::string> words;
  std::string word;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (!is_upper(c) && !is_lower(c) && !is_digit(c)) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
      continue;
    }
    if (is_upper(c) && !word.empty()) {
      const char before = name[i - 1];
      const bool lower_follows = i + 1 < name.size() && is_lower(name[i + 1]);
      if (is_lower(before) || is_digit(before) || (is_upper(before) && lower_follows)) {
        words.push_back(std::move(word));
        word.clear();
      }
    }
    word.push_back(is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c);
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// A name's last word that makes it a secret's name.
constexpr std::array<std::string_view, 15> kSecretWords = {
    "password",      "passwd", "pwd", "pass",   "passphrase", "secret",      "token",      "auth",
    "authorization", "bearer", "jwt", "cookie", "apikey",     "credentials", "credential",
};

// A last word that ends in one of these is a secret's name too ("accesstoken", "clientsecret").
constexpr std::array<std::string_view, 8> kSecretEndings = {
    "password", "passwd", "secret", "token", "apikey", "privatekey", "secretkey", "accesskey",
};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view word) {
  for (std::string_view entry : list) {
    if (word == entry) return true;
  }
  return false;
}

bool is_header_map_name(std::string_view name) {
  const auto words = words_of(name);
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
  return std::max(
      parent, words_of(name).back().ends_with("tokens") ? Hidden::texts : Hidden::texts_and_inner);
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

// The letters and digits of a name alone, lower-cased: "DbPassWord" -> "dbpassword",
// "aPi_kEy" -> "apikey". Splitting at case changes cannot read names written in odd case.
std::string squeezed(std::string_view name) {
  std::string out;
  for (const char c : name) {
    if (is_upper(c)) {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if (is_lower(c) || is_digit(c)) {
      out.push_back(c);
    }
  }
  return out;
}

// Whether a name of `word_count` words ending in `last` (and of these letters and digits,
// `whole`) names a secret.
bool names_a_secret(std::size_t word_count, std::string_view last, std::string_view whole) {
  if (listed(kSecretWords, last)) return true;
  if (last == "key" && word_count > 1) return true;
  for (std::string_view ending : kSecretEndings) {
    if (last.size() > ending.size() && last.ends_with(ending)) return true;
  }
  // The same words whatever the letter case and the split: "PassWord", "tOken", "aPi_kEy".
  if (listed(kSecretWords, whole)) return true;
  for (std::string_view ending : kSecretEndings) {
    if (whole.ends_with(ending)) return true;
  }
  return false;
}

// Words before "tokens" that make it a count of a model's tokens ("max_tokens",
// "prompt_tokens", "maxOutputTokens", "max_new_tokens"): a number, never credentials.
constexpr std::array<std::string_view, 29> kTokenCountWords = {
    "max",    "min",    "n",         "num",   "total",     "prompt",  "completion", "input",
    "output", "cached", "reasoning", "used",  "remaining", "context", "estimated",  "generated",
    "billed", "audio",  "text",      "image", "thinking",  "chunk",   "overlap",    "budget",
    "limit",  "target", "count",     "new",   "response",
};

bool counts_model_tokens(const std::vector<std::string>& words) {
  const std::string& last = words.back();
  if (last == "tokens") {
    return words.size() > 1 && listed(kTokenCountWords, words[words.size() - 2]);
  }
  // One word glued together: "maxtokens".
  return last.ends_with("tokens") &&
         listed(kTokenCountWords, std::string_view(last).substr(0, last.size() - 6));
}

// Whether the name is the plural of a secret's name ("api_keys", "tokens", "passwords",
// "accessTokens"): lists and maps of secrets.
bool names_secrets(const std::vector<std::string>& words, std::string_view whole) {
  if (words.back().size() < 2 || !words.back().ends_with('s') || !whole.ends_with('s')) {
    return false;
  }
  if (counts_model_tokens(words)) return false;
  const std::string_view last = words.back();
  return names_a_secret(words.size(), last.substr(0, last.size() - 1),
                        whole.substr(0, whole.size() - 1));
}

}  // namespace

bool is_secret_name(std::string_view name) {
  const auto words = words_of(name);
  if (words.empty()) return false;
  const std::string whole = squeezed(name);
  return names_a_secret(words.size(), words.back(), whole) || names_secrets(words, whole);
}

namespace internal {

bool names_secrets_only(std::string_view name) {
  const auto words = words_of(name);
  if (words.empty()) return false;
  const std::string whole = squeezed(name);
  return !names_a_secret(words.size(), words.back(), whole) && names_secrets(words, whole);
}

}  // namespace internal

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
