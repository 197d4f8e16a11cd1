// A fetched body as the text of a page: whether it is text at all, and in which character set it
// was written, read the way browsers read a page.
//
//   std::optional<std::string> text = page_text(body, response.headers.get("content-type"));
//   if (!text) ...;   // an image, an archive, a program: no page
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvel::infrastructure::web::internal {

// The body decoded to UTF-8, or none when it is no text. A body that declares a text type
// (text/*, HTML, XHTML and the other XML and JSON types, JavaScript) is text; one of a type that
// is surely no text (an image, sound or film other than a playlist, a font, archive, PDF or
// program) is not; any other, with no type, an unknown one or a generic one, is text when it has
// no binary bytes near its start. The character set is the one a byte-order mark names, else the
// `charset` of `content_type`, else the one a <meta> near the start of the page declares, else
// UTF-8. Only the labels browsers know count, with the set they read for each (see
// encoding_labels.hpp); any other label reads as UTF-8, and so does markup naming UTF-16. Bytes the
// character set does not allow become U+FFFD.
std::optional<std::string> page_text(std::string_view body,
                                     const std::optional<std::string>& content_type);

}  // namespace korvel::infrastructure::web::internal
