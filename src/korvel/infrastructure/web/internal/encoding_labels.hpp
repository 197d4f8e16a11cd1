// The character set a page's label names, as browsers read it: only the labels of the browsers'
// own table count, several of them with a wider set than their name says (latin1 as
// windows-1252, gb2312 as GBK, euc-kr as windows-949, iso-8859-9 as windows-1254).
//
//   std::optional<std::string_view> converter = web_encoding("latin1");  // "windows-1252"
//   if (!converter) ...;  // a label browsers do not know: read the page as the default
#pragma once

#include <optional>
#include <string_view>

namespace korvel::infrastructure::web::internal {

// The ICU converter name of the encoding `label` (trimmed, lower case) names: "UTF-8" for the
// UTF-8 labels, "UTF-16LE" or "UTF-16BE" for the UTF-16 ones, "ISO-8859-16" for a set ICU does
// not carry (see iso_8859_16.hpp). None for any other label, and for the labels browsers read as
// one replacement character (the ISO-2022 sets but the Japanese one, HZ) or as private-use
// characters (x-user-defined), which have no converter here.
std::optional<std::string_view> web_encoding(std::string_view label);

}  // namespace korvel::infrastructure::web::internal
