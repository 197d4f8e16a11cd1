#include "korvel/logging/internal/secret_names.hpp"

#include <array>

namespace korvel::logging::internal {

namespace {

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return (c >= 'a' && c <= 'z') || static_cast<unsigned char>(c) >= 0x80; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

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

std::vector<std::string> name_words(std::string_view name) {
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

bool is_secret_name(std::string_view name) {
  const auto words = name_words(name);
  if (words.empty()) return false;
  const std::string whole = squeezed(name);
  return names_a_secret(words.size(), words.back(), whole) || names_secrets(words, whole);
}

bool names_secrets_only(std::string_view name) {
  const auto words = name_words(name);
  if (words.empty()) return false;
  const std::string whole = squeezed(name);
  return !names_a_secret(words.size(), words.back(), whole) && names_secrets(words, whole);
}

}  // namespace korvel::logging::internal
