// The rule that tells a secret's name by its words, shared by the redaction of values and the
// searches of free text. Not part of the interface.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvel::logging::internal {

// The words of a name, lower-cased: split at every other character than letters and digits, and
// where the case changes ("openaiApiKey" -> openai api key, "APIKey" -> api key).
std::vector<std::string> name_words(std::string_view name);

// Whether a field or key named `name` holds a secret, by the word rule `is_secret_name` states.
bool is_secret_name(std::string_view name);

// Whether `name` is a secret's name only in the plural ("tokens", "api_keys"): a number given to
// it is a count, not a secret ("tokens": 512).
bool names_secrets_only(std::string_view name);

}  // namespace korvel::logging::internal
