#include "korvel/host/internal/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "korvel/host/errors.hpp"

namespace korvel::host::internal {

namespace {

bool in_range(unsigned char byte, unsigned char low, unsigned char high) {
  return byte >= low && byte <= high;
}

}  // namespace

Utf8Step decode_utf8(std::string_view text, std::size_t pos, Surrogates surrogates) noexcept {
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) return {lead, 1, Utf8Fault::none};

  // The lead byte fixes the sequence length, the payload bits it carries and the allowed range
  // of the second byte (which is what rules out overlong forms, refused surrogates and values
  // above U+10FFFF).
  std::size_t length = 0;
  char32_t value = 0;
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xBF;
  if (in_range(lead, 0xC2, 0xDF)) {
    length = 2;
    value = lead & 0x1F;
  } else if (in_range(lead, 0xE0, 0xEF)) {
    length = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) second_low = 0xA0;
    if (lead == 0xED && surrogates == Surrogates::reject) second_high = 0x9F;
  } else if (in_range(lead, 0xF0, 0xF4)) {
    length = 4;
    value = lead & 0x07;
    if (lead == 0xF0) second_low = 0x90;
    if (lead == 0xF4) second_high = 0x8F;
  } else {
    return {0, 1, Utf8Fault::invalid_start_byte};
  }

  for (std::size_t i = 1; i < length; ++i) {
    if (pos + i >= text.size()) return {0, i, Utf8Fault::unexpected_end};
    const auto byte = static_cast<unsigned char>(text[pos + i]);
    const bool ok = i == 1 ? in_range(byte, second_low, second_high) : in_range(byte, 0x80, 0xBF);
    if (!ok) return {0, i, Utf8Fault::invalid_continuation_byte};
    value = (value << 6) | (byte & 0x3F);
  }
  return {value, length, Utf8Fault::none};
}

std::size_t find_invalid_utf8(std::string_view text, Surrogates surrogates) noexcept {
  std::size_t pos = skip_ascii(text, 0);
  while (pos < text.size()) {
    const Utf8Step step = decode_utf8(text, pos, surrogates);
    if (step.fault != Utf8Fault::none) return pos;
    pos = skip_ascii(text, pos + step.length);
  }
  return std::string_view::npos;
}

std::string utf8_error_message(std::string_view text, std::size_t pos) {
  const Utf8Step step = decode_utf8(text, pos);
  const char* reason = step.fault == Utf8Fault::invalid_start_byte ? "invalid start byte"
                       : step.fault == Utf8Fault::unexpected_end   ? "unexpected end of data"
                                                                   : "invalid continuation byte";
  if (step.length == 1) {
    return fmt::format("'utf-8' codec can't decode byte 0x{:02x} in position {}: {}",
                       static_cast<unsigned char>(text[pos]), pos, reason);
  }
  return fmt::format("'utf-8' codec can't decode bytes in position {}-{}: {}", pos,
                     pos + step.length - 1, reason);
}

void require_utf8(std::string_view text, Surrogates surrogates) {
  const std::size_t bad = find_invalid_utf8(text, surrogates);
  if (bad != std::string_view::npos) throw ValueError(utf8_error_message(text, bad));
}

std::size_t count_code_points(std::string_view text) noexcept {
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const Utf8Step step = decode_utf8(text, pos, Surrogates::allow);
    pos += step.fault == Utf8Fault::none ? step.length : 1;
    ++count;
  }
  return count;
}

std::size_t count_lead_bytes(std::string_view text) noexcept {
  std::size_t continuations = 0;
  std::size_t pos = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time: a continuation byte (0x80..0xBF) is below -0x40 as a signed byte.
  // Each lane counts its own, at most 255 blocks before it would wrap.
  const __m128i below = _mm_set1_epi8(-0x40);
  while (text.size() - pos >= 16) {
    const std::size_t blocks = std::min<std::size_t>((text.size() - pos) / 16, 255);
    __m128i lanes = _mm_setzero_si128();
    for (std::size_t i = 0; i < blocks; ++i, pos += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + pos));
      lanes = _mm_sub_epi8(lanes, _mm_cmplt_epi8(bytes, below));  // a match is -1
    }
    // The sum of each half's eight lanes lands in its low 16 bits.
    const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
    continuations += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
                     static_cast<std::size_t>(_mm_extract_epi16(sums, 4));
  }
#endif
  for (; pos < text.size(); ++pos) {
    continuations += (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80;
  }
  return text.size() - continuations;
}

void append_utf8(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

}  // namespace korvel::host::internal
