// Decoding the %XX escapes of URL parts and of texts written in that form.
//
//   percent_decoded("p%40ss%2C1");  // "p@ss,1"
//   percent_decoded("100%");        // "100%": a '%' without two hex digits stays
#pragma once

#include <string>
#include <string_view>

namespace korvel::host {

// `text` with each `%XX` escape decoded to its byte; a '%' not followed by two hex digits stays
// as it is.
std::string percent_decoded(std::string_view text);

}  // namespace korvel::host
