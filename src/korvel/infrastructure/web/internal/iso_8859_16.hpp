// Reading ISO-8859-16 (Latin-10: Romanian, Polish, Hungarian...), which browsers know and the
// ICU data the library links does not carry.
//
//   std::string text = iso_8859_16_to_utf8("\xaa" "tiin\xfe" "e");  // "Științe"
#pragma once

#include <string>
#include <string_view>

namespace korvel::infrastructure::web::internal {

// `bytes` in ISO-8859-16 as UTF-8; every byte is a character, so nothing is replaced.
std::string iso_8859_16_to_utf8(std::string_view bytes);

}  // namespace korvel::infrastructure::web::internal
