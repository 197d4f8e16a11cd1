#include "korvel/logging/redaction.hpp"

#include <array>
#include <cctype>

namespace korvel::logging {

namespace {

std::string normalised(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    out.push_back(c == '-' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return out;
}

Value redacted_leaf(const Value& value) { return value.is_null() ? value : Value(kRedacted); }

Value redact(const Value& value, bool all_values_secret);

Value redact_entry(std::string_view key, const Value& value, bool all_values_secret) {
  if (all_values_secret || is_secret_name(key)) return redact(value, true);
  return redact(value, normalised(key) == "headers");
}

Value redact_map(const Value& map, bool all_values_secret) {
  Value out = Value::object();
  for (const auto& item : map.items()) {
    out[item.key()] = redact_entry(item.key(), item.value(), all_values_secret);
  }
  return out;
}

Value redact(const Value& value, bool all_values_secret) {
  if (value.is_object()) return redact_map(value, all_values_secret);
  if (value.is_array()) {
    Value out = Value::array();
    for (const auto& element : value) out.push_back(redact(element, all_values_secret));
    return out;
  }
  if (all_values_secret) return redacted_leaf(value);
  if (value.is_string()) return redact_url_credentials(value.get_ref<const std::string&>());
  return value;
}

}  // namespace

bool is_secret_name(std::string_view name) {
  static constexpr std::array<std::string_view, 14> kNames = {
      "api_key",       "apikey",      "password",      "passwd",       "secret",
      "token",         "credentials", "authorization", "access_token", "refresh_token",
      "client_secret", "private_key", "secret_key",    "x_api_key",
  };
  static constexpr std::array<std::string_view, 4> kSuffixes = {"_api_key", "_password", "_secret",
                                                                "_token"};
  const std::string key = normalised(name);
  for (std::string_view secret : kNames) {
    if (key == secret) return true;
  }
  for (std::string_view suffix : kSuffixes) {
    if (key.ends_with(suffix)) return true;
  }
  return false;
}

std::string redact_url_credentials(std::string_view text) {
  std::string out;
  std::size_t done = 0;
  for (std::size_t scheme_end = text.find("://"); scheme_end != std::string_view::npos;
       scheme_end = text.find("://", scheme_end + 3)) {
    const std::size_t authority = scheme_end + 3;
    const std::size_t authority_end = text.find_first_of("/?# \t\r\n\"'", authority);
    const std::string_view host_part = text.substr(authority, authority_end - authority);
    const std::size_t at = host_part.rfind('@');
    if (at == std::string_view::npos) continue;
    const std::string_view user_info = host_part.substr(0, at);
    const std::size_t colon = user_info.find(':');
    out.append(text.substr(done, authority - done));
    if (colon != std::string_view::npos) {
      out.append(user_info.substr(0, colon + 1));
    }
    out.append(kRedacted);
    done = authority + at;
  }
  if (done == 0) return std::string(text);
  out.append(text.substr(done));
  return out;
}

Value redact_secrets(const Value& value) { return redact(value, false); }

Value redact_field(std::string_view name, const Value& value) {
  return redact_entry(name, value, false);
}

}  // namespace korvel::logging
