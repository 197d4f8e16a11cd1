#include "korvel/logging/redaction.hpp"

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

// Replaces every secret of `root` in place. `secret` says whether `root` itself sits under a
// secret name; everything below such a name is hidden.
void redact_in_place(Value& root, bool secret) {
  std::vector<std::pair<Value*, bool>> pending{{&root, secret}};
  while (!pending.empty()) {
    auto [value, hidden] = pending.back();
    pending.pop_back();
    if (value->is_object()) {
      for (auto& [key, item] : value->get_ref<Value::object_t&>()) {
        pending.emplace_back(&item, hidden || is_secret_name(key) || is_header_map_name(key));
      }
    } else if (value->is_array()) {
      for (auto& item : *value) pending.emplace_back(&item, hidden);
    } else if (hidden) {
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

}  // namespace

bool is_secret_name(std::string_view name) {
  const auto words = words_of(name);
  if (words.empty()) return false;
  const std::string& last = words.back();
  if (listed(kSecretWords, last)) return true;
  if (last == "key" && words.size() > 1) return true;
  for (std::string_view ending : kSecretEndings) {
    if (last.size() > ending.size() && last.ends_with(ending)) return true;
  }
  // The same words whatever the letter case and the split: "PassWord", "tOken", "aPi_kEy".
  const std::string whole = squeezed(name);
  if (listed(kSecretWords, whole)) return true;
  for (std::string_view ending : kSecretEndings) {
    if (whole.ends_with(ending)) return true;
  }
  return false;
}

std::string redact_text(std::string_view text) {
  std::string out = internal::hide_url_passwords(text);
  out = internal::hide_bearer_credentials(out);
  return internal::hide_assigned_values(out);
}

Value redact_secrets(Value value) {
  redact_in_place(value, false);
  return value;
}

Value redact_field(std::string_view name, Value value) {
  redact_in_place(value, is_secret_name(name) || is_header_map_name(name));
  return value;
}

}  // namespace korvel::logging
