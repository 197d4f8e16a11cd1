// The HTTP token: the form of a method, a header name and a cookie name.
//
//   is_token("X-Api-Key");         // true
//   is_token("Authorization: B");  // false: a space and a colon
#pragma once

#include <string_view>

namespace korvel::infrastructure::http {

// True when `text` is non-empty and only letters, digits and !#$%&'*+-.^_`|~ (ASCII).
bool is_token(std::string_view text) noexcept;

}  // namespace korvel::infrastructure::http
