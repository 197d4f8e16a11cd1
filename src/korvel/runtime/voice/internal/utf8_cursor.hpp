// Reading UTF-8 text one code point at a time.
#pragma once

#include <cstddef>
#include <string_view>

namespace korvel::runtime::voice::internal {

// The code point at `at` and its length in bytes; a byte that starts no valid sequence reads as
// U+FFFD of length 1.
struct DecodedChar {
  char32_t code_point;
  std::size_t length;
};
DecodedChar decode_at(std::string_view text, std::size_t at) noexcept;

}  // namespace korvel::runtime::voice::internal
