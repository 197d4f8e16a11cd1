// The ASCII tokenizer behind `for_each_token`. In a header so that a caller's token handler is
// inlined into the scan: a token takes a few instructions to find, and a call per token through
// a pointer cost as much as the scan.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "korvel/memory/internal/short_text.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvel::memory::internal {

// Byte classes of ASCII text: the whitespace that bounds a piece, word bytes (upper-case ones
// apart), and everything else. The two word classes come last.
enum ByteClass : unsigned char { OTHER, SPACE, WORD, UPPER };

constexpr std::array<ByteClass, 128> make_byte_classes() {
  std::array<ByteClass, 128> classes{};
  for (int c = 0; c < 128; ++c) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') classes[c] = WORD;
    if (c >= 'A' && c <= 'Z') classes[c] = UPPER;
    if ((c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x20)) classes[c] = SPACE;
  }
  return classes;
}
inline constexpr std::array<ByteClass, 128> BYTE_CLASS = make_byte_classes();

// `token` lower-cased into `buffer`: out of line, as most tokens hold no capital.
std::string_view lower_ascii(std::string_view token, std::string& buffer);

#if defined(__SSE2__)

// Lanes of `bytes` within [lo, hi] (ASCII bounds): shifted so that `lo` becomes the smallest
// signed byte, the range is the signed bytes below a bound.
inline __m128i in_range(__m128i bytes, char lo, char hi) noexcept {
  const __m128i shifted = _mm_add_epi8(bytes, _mm_set1_epi8(static_cast<char>(0x80 - lo)));
  return _mm_cmplt_epi8(shifted, _mm_set1_epi8(static_cast<char>(-128 + (hi - lo + 1))));
}

// Bit i of `word` is set when byte i of the 64 bytes at `at` is a word byte, and of `upper` when
// it is a capital.
struct WordBits {
  std::uint64_t word = 0;
  std::uint64_t upper = 0;
};

inline WordBits word_bits64(const char* at) noexcept {
  WordBits bits;
  for (int block = 0; block < 4; ++block) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + block * 16));
    const __m128i upper = in_range(bytes, 'A', 'Z');
    const __m128i word =
        _mm_or_si128(_mm_or_si128(in_range(bytes, 'a', 'z'), in_range(bytes, '0', '9')),
                     _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('_')), upper));
    const int shift = block * 16;
    bits.word |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(word))} << shift;
    bits.upper |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(upper))} << shift;
  }
  return bits;
}

// The bits of the `size` (below 64) bytes of `piece` from `base` on; bits past them are clear.
inline WordBits tail_bits(std::string_view piece, std::size_t base, std::size_t size) noexcept {
  if (piece.size() >= 64) {
    // The piece's last 64 bytes, shifted down to drop those before `base`.
    WordBits bits = word_bits64(piece.data() + piece.size() - 64);
    bits.word >>= 64 - size;
    bits.upper >>= 64 - size;
    return bits;
  }
  alignas(16) char padded[64] = {};  // zero bytes are no word bytes
  copy_short(padded, piece.data() + base, size);
  return word_bits64(padded);
}

// Emits the word runs of ASCII text, lower-cased (a view of `piece` when it has no capital).
// Classifies 64 bytes at a time into bit masks and takes the runs off the word mask lowest
// first: adding a run's lowest bit clears the run, which leaves the run's bits as the difference.
// Flattened, so that `emit` is inlined into the scan: the handler is also called through a
// pointer for mixed text, and with two callers the compiler would keep it a call. It is called
// from one place only, so that it is inlined once. Never inlined itself: in a large caller the
// scan's registers would be spilled around every token.
template <class Emit>
[[gnu::flatten, gnu::noinline]] void ascii_tokens(std::string_view piece, Emit& emit) {
  constexpr std::size_t NONE = std::string_view::npos;
  std::string buffer;
  std::size_t start = NONE;  // the first byte of a run that reached the end of the last block
  bool upper = false;        // whether that run holds a capital so far
  // A run open at the end of the text reached the end of a whole block: one more turn with no
  // word bytes ends it there.
  for (std::size_t base = 0; base < piece.size() || start != NONE; base += 64) {
    const std::size_t size = base < piece.size() ? piece.size() - base : 0;
    const WordBits bits = size >= 64 ? word_bits64(piece.data() + base)
                          : size > 0 ? tail_bits(piece, base, size)
                                     : WordBits{};
    std::uint64_t words = bits.word;
    while (true) {
      std::uint64_t run = 0;
      std::size_t begin = start;
      if (start != NONE) {
        // The open run goes on through the block's leading word bytes (none when byte 0 is not).
        run = words & ~(words + 1);
      } else if (words != 0) {
        run = words & ~(words + (words & (0 - words)));
        begin = base + static_cast<std::size_t>(std::countr_zero(run));
      } else {
        break;
      }
      const bool run_upper = (start != NONE && upper) || (bits.upper & run) != 0;
      if (run >> 63 != 0) {
        start = begin;
        upper = run_upper;
        break;
      }
      const std::size_t end = base + 64 - static_cast<std::size_t>(std::countl_zero(run));
      const std::string_view token(piece.data() + begin, end - begin);
      emit(run_upper ? lower_ascii(token, buffer) : token);
      start = NONE;
      words ^= run;
    }
  }
}

#else

// Emits the word runs of ASCII text, lower-cased (a view of `piece` when it has no capital).
template <class Emit>
void ascii_tokens(std::string_view piece, Emit& emit) {
  std::string buffer;
  for (std::size_t i = 0; i < piece.size();) {
    while (i < piece.size() && BYTE_CLASS[static_cast<unsigned char>(piece[i])] < WORD) ++i;
    const std::size_t start = i;
    bool upper = false;
    for (; i < piece.size(); ++i) {
      const ByteClass c = BYTE_CLASS[static_cast<unsigned char>(piece[i])];
      if (c < WORD) break;
      upper |= c == UPPER;
    }
    if (i > start) {
      const std::string_view token(piece.data() + start, i - start);
      emit(upper ? lower_ascii(token, buffer) : token);
    }
  }
}

#endif

}  // namespace korvel::memory::internal
