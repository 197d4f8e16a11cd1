// Splitting text into lines at every Unicode line boundary.
//
//   korvel::host::unicode::splitlines("one\r\ntwo\u2028three\n");   // {"one", "two", "three"}
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvel::host::unicode {

// The lines of `text`, split at every line boundary (LF, CR, CR LF, VT, FF, FS, GS, RS, NEL,
// U+2028, U+2029) without their terminators; a final terminator starts no empty line.
std::vector<std::string> splitlines(std::string_view text);

}  // namespace korvel::host::unicode
