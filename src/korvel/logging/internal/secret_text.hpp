// The searches behind `redact_text`: each returns its input with the secrets of one kind hidden.
// Byte-wise, so they never fail on text that is not UTF-8. Not part of the interface.
#pragma once

#include <string>
#include <string_view>

namespace korvel::logging::internal {

// The password of every URL user information ("scheme://user:pw@host", "user:pw@host",
// "scheme:\/\/user:pw@host"); a scheme URL's user information without a password whole.
std::string hide_url_passwords(std::string_view text);

// The credential after every "Bearer".
std::string hide_bearer_credentials(std::string_view text);

// The value given to every secret name: `name=value`, `name: value`, quoted names and values
// (also with escaped quotes), URL queries, keyword connection strings and the default of a
// `${NAME:-default}` placeholder.
std::string hide_assigned_values(std::string_view text);

}  // namespace korvel::logging::internal
