// Keeping secrets out of log lines, error texts and exports.
//
// Names are judged by their words: "clientSecret", "openaiApiKey", "aws_secret_access_key" and
// "Proxy-Authorization" split at case changes and at '_', '-', '.' and spaces, and a name is a
// secret's when its last word is one (password, passwd, pwd, pass, passphrase, secret, token,
// auth, authorization, bearer, jwt, cookie, credentials, and "key" after another word) or ends
// in one ("accesstoken", "apikey"); the same holds for the name's letters read as one word,
// whatever their case and split ("PassWord", "DbPassWord", "tOken", "aPi_kEy"). The plural of
// such a name is one too ("api_keys", "tokens", "passwords", "accessTokens"), but for the counts
// of a model's tokens ("max_tokens", "prompt_tokens", "maxOutputTokens"). A value under such a
// name is hidden at any depth (under a plural name a number or truth value is a count and stays),
// and so is every value of a header map (a name whose last word is "headers"): requests carry
// credentials there under many names.
//
// Free text (every text value not already hidden, log event names and messages, error texts) is
// searched for the secrets it can hold: the password of a URL's user information (with or
// without a scheme, also with JSON-escaped slashes; a bare "token@host" is hidden whole; the user
// information ends at the last '@' before the host, so a password may hold '@'), values given to
// secret names as `name=value`, `name: value`, `"name": "value"`, in URL queries and in keyword
// connection strings ("host=db password=x", "Password=x;"), the credential after "Bearer" or
// "Basic", and the default of a `${SECRET_NAME:-default}` placeholder. Secrets become "***"; null
// stays null, so an unset secret still reads as unset. Redaction never fails, whatever the bytes.
//
//   auto safe = redact_secrets(Value{{"api_key", "sk-1"}, {"url", "redis://:pw@h:6379"}});
//   // {"api_key": "***", "url": "redis://:***@h:6379"}
//   auto line = redact_text("connect host=db password=hunter2");  // "connect host=db password=***"
#pragma once

#include <string>
#include <string_view>

#include "korvel/host/value.hpp"
#include "korvel/logging/internal/hidden_marker.hpp"

namespace korvel::logging {

inline constexpr std::string_view kRedacted = internal::kHiddenMarker;

// Whether a field or key named `name` holds a secret, by the word rule above.
bool is_secret_name(std::string_view name);

// `text` with every secret it holds hidden as described above.
std::string redact_text(std::string_view text);

// `value` with every secret replaced by "***", at any depth. Walks without recursion.
Value redact_secrets(Value value);

// `value`, the value of a field named `name`, with every secret replaced by "***".
Value redact_field(std::string_view name, Value value);

}  // namespace korvel::logging
