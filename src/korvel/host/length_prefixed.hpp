// Text made self-delimiting by its length in front, for keys and ids built by joining texts that
// may hold any character: "ab" + "c" and "a" + "bc" must not meet, and no separator can be
// chosen that the joined texts cannot also hold.
//
//   korvel::host::length_prefixed("acme:eu");   // "7:acme:eu"
//   korvel::host::length_prefixed("a") + "bc";  // "1:abc", apart from length_prefixed("ab") + "c"
#pragma once

#include <string>
#include <string_view>

namespace korvel::host {

// `text`'s length in bytes, a colon, then `text`: whatever follows it cannot be read as part of
// `text`.
inline std::string length_prefixed(std::string_view text) {
  std::string out = std::to_string(text.size());
  out += ':';
  out += text;
  return out;
}

}  // namespace korvel::host
