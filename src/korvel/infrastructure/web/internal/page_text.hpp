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

// The body decoded to UTF-8, or none when it is no text. Text is what declares a text type
// (text/*, HTML, XHTML and the other XML and JSON types) or, with no type, an unknown one or the
// generic application/octet-stream, has no binary bytes near its start. The character set is the
// one a byte-order mark names, else the `charset` of `content_type`, else the one a <meta> near the
// start of the page declares, else UTF-8; a set that is unknown or that browsers refuse (UTF-7,
// UTF-32, EBCDIC) is read as UTF-8. Bytes the character set does not allow become U+FFFD.
std::optional<std::string> page_text(std::string_view body,
                                     const std::optional<std::string>& content_type);

}  // namespace korvel::infrastructure::web::internal
