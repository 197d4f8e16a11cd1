// UTF-8 decoding and encoding shared by the text and JSON modules.
#pragma once

#include <cstdint>
#include <string>

namespace korvel::host::internal {

// A decoded code point, or kInvalidUtf8 for a byte that starts no valid sequence.
inline constexpr int32_t kInvalidUtf8 = -1;

// Decodes the code point at `p` (p < end) and advances `p` past it. On an invalid sequence
// (stray continuation byte, truncated or overlong sequence, beyond U+10FFFF) returns kInvalidUtf8
// and advances by one byte. Surrogates written as three bytes are decoded: that is how a lone
// surrogate from a JSON `\ud800` escape is stored, and it must come back out unchanged.
int32_t decode_utf8(const unsigned char*& p, const unsigned char* end);

// Appends `code_point` (at most U+10FFFF; surrogates allowed) as UTF-8.
void append_utf8(std::string& out, uint32_t code_point);

// The number of code points in `bytes`, each invalid byte counting as one.
size_t count_code_points(const char* begin, const char* end);

}  // namespace korvel::host::internal
