// Keeping secrets out of log lines and exports.
//
// A value is treated as secret when it sits under a secret name (an API key, password, token,
// secret, authorization or credentials field, at any depth), when it is a value of a "headers"
// map (request headers routinely carry credentials), or when it is the user information of a URL
// ("postgresql://user:pw@host" keeps the user and hides the password; a bare "token@host" is
// hidden whole). Secrets become "***"; null stays null, so an unset secret still reads as unset.
//
//   redact_secrets(Value{{"api_key", "sk-1"}, {"url", "redis://:pw@h:6379"}})
//   // {"api_key": "***", "url": "redis://:***@h:6379"}
#pragma once

#include <string>
#include <string_view>

#include "korvel/host/value.hpp"

namespace korvel::logging {

inline constexpr std::string_view kRedacted = "***";

// Whether a field or key named `name` holds a secret (compared case-insensitively, '-' as '_'):
// api_key, apikey, password, passwd, secret, token, authorization, credentials and the like, and
// any name ending in "_api_key", "_password", "_secret" or "_token".
bool is_secret_name(std::string_view name);

// `text` with the user information of every URL in it hidden as described above.
std::string redact_url_credentials(std::string_view text);

// A copy of `value` with every secret replaced by "***".
Value redact_secrets(const Value& value);

// A copy of `value`, the value of a field named `name`, with every secret replaced by "***".
Value redact_field(std::string_view name, const Value& value);

}  // namespace korvel::logging
