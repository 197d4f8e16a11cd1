#include "korvel/memory/text.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "korvel/host/internal/utf8.hpp"
#include "korvel/host/unicode.hpp"
#include "korvel/memory/internal/lane_sum.hpp"

namespace korvel::memory {

namespace {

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
constexpr std::array<ByteClass, 128> BYTE_CLASS = make_byte_classes();

// Emits `piece[start, end)` as a token, lower-cased into `buffer` when it holds a capital.
template <class Emit>
void emit_ascii_token(std::string_view piece, std::size_t start, std::size_t end, bool upper,
                      std::string& buffer, Emit& emit) {
  if (!upper) {
    emit(piece.substr(start, end - start));
    return;
  }
  buffer.assign(piece.substr(start, end - start));
  for (char& ch : buffer) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + ('a' - 'A'));
  }
  emit(std::string_view(buffer));
}

#if defined(__SSE2__)

// Lanes of `bytes` within [lo, hi] (ASCII bounds): shifted so that `lo` becomes the smallest
// signed byte, the range is the signed bytes below a bound.
__m128i in_range(__m128i bytes, char lo, char hi) {
  const __m128i shifted = _mm_add_epi8(bytes, _mm_set1_epi8(static_cast<char>(0x80 - lo)));
  return _mm_cmplt_epi8(shifted, _mm_set1_epi8(static_cast<char>(-128 + (hi - lo + 1))));
}

// Bit i of `word` is set when byte i of the (at most 64) bytes at `at` is a word byte, and of
// `upper` when it is a capital; bits past `size` are clear.
struct WordBits {
  std::uint64_t word = 0;
  std::uint64_t upper = 0;
};

WordBits word_bits(const char* at, std::size_t size) {
  alignas(16) char padded[64];
  if (size < 64) {
    // Zero bytes are no word bytes.
    std::memset(padded, 0, sizeof padded);
    std::memcpy(padded, at, size);
    at = padded;
  }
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

// Emits the word runs of ASCII text, lower-cased (a view of `piece` when it has no capital).
// Classifies 64 bytes at a time into bit masks and finds each run's ends by counting zeros.
template <class Emit>
void ascii_tokens(std::string_view piece, std::string& buffer, Emit& emit) {
  constexpr std::size_t NONE = std::string_view::npos;
  std::size_t start = NONE;  // the open run's first byte
  bool upper = false;        // whether the open run holds a capital so far
  for (std::size_t base = 0; base < piece.size(); base += 64) {
    const WordBits bits =
        word_bits(piece.data() + base, std::min<std::size_t>(64, piece.size() - base));
    std::size_t bit = 0;
    while (bit < 64) {
      if (start == NONE) {
        const std::uint64_t words = bits.word & (~std::uint64_t{0} << bit);
        if (words == 0) break;
        bit = static_cast<std::size_t>(std::countr_zero(words));
        start = base + bit;
        upper = false;
      }
      const std::uint64_t others = ~bits.word & (~std::uint64_t{0} << bit);
      const std::size_t end = others == 0 ? 64 : static_cast<std::size_t>(std::countr_zero(others));
      const std::uint64_t run = (end == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << end) - 1) &
                                (~std::uint64_t{0} << bit);
      upper |= (bits.upper & run) != 0;
      if (end == 64) break;  // the run goes on in the next block
      emit_ascii_token(piece, start, base + end, upper, buffer, emit);
      start = NONE;
      bit = end;
    }
  }
  if (start != NONE) emit_ascii_token(piece, start, piece.size(), upper, buffer, emit);
}

#else

// Emits the word runs of ASCII text, lower-cased (a view of `piece` when it has no capital).
template <class Emit>
void ascii_tokens(std::string_view piece, std::string& buffer, Emit& emit) {
  for (std::size_t i = 0; i < piece.size();) {
    while (i < piece.size() && BYTE_CLASS[static_cast<unsigned char>(piece[i])] < WORD) ++i;
    const std::size_t start = i;
    bool upper = false;
    for (; i < piece.size(); ++i) {
      const ByteClass c = BYTE_CLASS[static_cast<unsigned char>(piece[i])];
      if (c < WORD) break;
      upper |= c == UPPER;
    }
    if (i > start) emit_ascii_token(piece, start, i, upper, buffer, emit);
  }
}

#endif

// Emits the word runs of a piece holding non-ASCII text. Lower-cased first: full mappings can
// turn a word character into a non-word one (İ -> i + U+0307).
template <class Emit>
void unicode_tokens(std::string_view piece, Emit& emit) {
  const std::string lowered = unicode::lower(piece);
  std::size_t offset = 0;  // byte offset in `lowered` of the current code point
  std::size_t start = std::string::npos;
  for (char32_t c : unicode::to_code_points(lowered)) {
    const bool word = c < 0x80 ? BYTE_CLASS[c] == WORD : unicode::is_word_char(c);
    if (word && start == std::string::npos) start = offset;
    if (!word && start != std::string::npos) {
      emit(std::string_view(lowered).substr(start, offset - start));
      start = std::string::npos;
    }
    offset += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  }
  if (start != std::string::npos) emit(std::string_view(lowered).substr(start));
}

// Calls `emit(token)` for every run of word characters of `text`, lower-cased. The text is cut
// into pieces at ASCII whitespace, which no case mapping looks across (final sigma stops there
// too), so only pieces holding non-ASCII text pay for full Unicode lower-casing.
template <class Emit>
void emit_tokens(std::string_view text, Emit&& emit) {
  std::string buffer;
  if (host::internal::is_ascii(text)) {
    // No case mapping to look across: the word runs of the whole text are its tokens.
    ascii_tokens(text, buffer, emit);
    return;
  }
  for (std::size_t i = 0; i < text.size();) {
    while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80 &&
           BYTE_CLASS[static_cast<unsigned char>(text[i])] == SPACE) {
      ++i;
    }
    const std::size_t start = i;
    bool ascii = true;
    for (; i < text.size(); ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (c >= 0x80) {
        ascii = false;
      } else if (BYTE_CLASS[c] == SPACE) {
        break;
      }
    }
    const std::string_view piece = text.substr(start, i - start);
    if (ascii) {
      ascii_tokens(piece, buffer, emit);
    } else {
      unicode_tokens(piece, emit);
    }
  }
}

}  // namespace

namespace internal {

void for_each_token(std::string_view text, void (*emit)(void*, std::string_view), void* context) {
  emit_tokens(text, [&](std::string_view token) { emit(context, token); });
}

}  // namespace internal

namespace {

constexpr std::uint64_t SLOT_ID_MASK = 0xffff'ffffULL;

std::uint64_t load8(const char* at) noexcept {
  std::uint64_t word = 0;
  std::memcpy(&word, at, 8);
  return word;
}

std::uint64_t load4(const char* at) noexcept {
  std::uint32_t word = 0;
  std::memcpy(&word, at, 4);
  return word;
}

// A multiply-mix over whole 8-byte words: tokens are short, and a byte-at-a-time hash was the
// largest cost of interning. Both ends of the result depend on every byte, as the table takes
// its position from the low bits and its tag from the high ones.
std::uint64_t token_hash(std::string_view token) noexcept {
  constexpr std::uint64_t MUL = 0x9e3779b97f4a7c15ULL;
  const char* at = token.data();
  const std::size_t n = token.size();
  std::uint64_t hash = (n + 1) * MUL;
  std::uint64_t last = 0;
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 < n; i += 8) hash = (hash ^ load8(at + i)) * MUL;
    last = load8(at + n - 8);
  } else if (n >= 4) {
    last = load4(at) << 32 | load4(at + n - 4);
  } else if (n > 0) {
    last = std::uint64_t{static_cast<unsigned char>(at[0])} << 16 |
           std::uint64_t{static_cast<unsigned char>(at[n / 2])} << 8 |
           static_cast<unsigned char>(at[n - 1]);
  }
  hash = (hash ^ last) * MUL;
  hash ^= hash >> 32;
  hash *= 0xd6e8feb86659fd93ULL;
  return hash ^ (hash >> 29);
}

// memcpy without a call for the short texts tokens mostly are: two overlapping moves each.
void copy_short(char* to, const char* from, std::size_t n) noexcept {
  if (n >= 16) {
    std::memcpy(to, from, n);
  } else if (n >= 8) {
    const std::uint64_t head = load8(from), tail = load8(from + n - 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + n - 8, &tail, 8);
  } else if (n >= 4) {
    std::uint32_t head = 0, tail = 0;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + n - 4, 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + n - 4, &tail, 4);
  } else if (n > 0) {
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  }
}

std::uint64_t slot_tag(std::uint64_t hash) noexcept { return hash & ~SLOT_ID_MASK; }

}  // namespace

inline std::size_t TokenInterner::probe(std::string_view token, std::uint64_t hash) const noexcept {
  const std::size_t mask = slots_.size() - 1;
  const std::uint64_t tag = slot_tag(hash);
  for (std::size_t at = static_cast<std::size_t>(hash) & mask;; at = (at + 1) & mask) {
    const std::uint64_t slot = slots_[at];
    if (slot == 0) return at;
    if (slot_tag(slot) == tag && text(static_cast<Id>((slot & SLOT_ID_MASK) - 1)) == token) {
      return at;
    }
  }
}

TokenInterner::Id TokenInterner::intern(std::string_view token) {
  if ((ends_.size() + 1) * 2 > slots_.size()) rehash(std::max<std::size_t>(64, slots_.size() * 2));
  const std::uint64_t hash = token_hash(token);
  std::uint64_t& slot = slots_[probe(token, hash)];
  if (slot != 0) return static_cast<Id>((slot & SLOT_ID_MASK) - 1);
  const std::size_t begin = ends_.empty() ? 0 : ends_.back();
  const std::size_t end = begin + token.size();
  if (ends_.size() >= NONE - 1 || end > SLOT_ID_MASK) {
    throw std::length_error("too many distinct tokens");
  }
  const auto id = static_cast<Id>(ends_.size());
  if (end > chars_.size()) chars_.resize(std::max(end, 2 * chars_.size()));
  copy_short(chars_.data() + begin, token.data(), token.size());
  ends_.push_back(static_cast<std::uint32_t>(end));
  slot = slot_tag(hash) | (std::uint64_t{id} + 1);
  return id;
}

TokenInterner::Id TokenInterner::find(std::string_view token) const noexcept {
  if (slots_.empty()) return NONE;
  const std::uint64_t slot = slots_[probe(token, token_hash(token))];
  return slot == 0 ? NONE : static_cast<Id>((slot & SLOT_ID_MASK) - 1);
}

std::string_view TokenInterner::text(Id id) const noexcept {
  const std::uint32_t begin = id == 0 ? 0 : ends_[id - 1];
  return std::string_view(chars_.data() + begin, ends_[id] - begin);
}

void TokenInterner::clear() noexcept {
  chars_.clear();
  ends_.clear();
  slots_.clear();
}

void TokenInterner::reserve(std::size_t tokens, std::size_t bytes) {
  chars_.reserve(bytes);
  ends_.reserve(tokens);
  std::size_t slots = std::max<std::size_t>(64, slots_.size());
  while ((tokens + 1) * 2 > slots) slots *= 2;
  if (slots > slots_.size()) rehash(slots);
}

void TokenInterner::rehash(std::size_t slots) {
  slots_.assign(slots, 0);
  const std::size_t mask = slots_.size() - 1;
  for (Id id = 0; id < ends_.size(); ++id) {
    const std::uint64_t hash = token_hash(text(id));
    std::size_t at = static_cast<std::size_t>(hash) & mask;
    while (slots_[at] != 0) at = (at + 1) & mask;
    slots_[at] = slot_tag(hash) | (std::uint64_t{id} + 1);
  }
}

double smoothed_idf(std::size_t n, std::size_t df) {
  const double numerator =
      static_cast<double>(static_cast<long long>(n) - static_cast<long long>(df)) + 0.5;
  return std::max(0.0, std::log(1.0 + numerator / (static_cast<double>(df) + 0.5)));
}

std::vector<std::string> tokenize(std::string_view text) {
  std::vector<std::string> tokens;
  tokens.reserve(text.size() / 4);
  emit_tokens(text, [&](std::string_view token) { tokens.emplace_back(token); });
  return tokens;
}

std::string normalize(std::string_view text) {
  std::string out;
  emit_tokens(text, [&](std::string_view token) {
    if (!out.empty()) out.push_back(' ');
    out.append(token);
  });
  return out;
}

double token_overlap_score(const std::vector<std::string>& query_tokens, std::string_view content) {
  if (query_tokens.empty()) return 0.0;
  std::unordered_set<std::string> content_tokens;
  emit_tokens(content, [&](std::string_view token) { content_tokens.emplace(token); });
  const auto hits = std::count_if(query_tokens.begin(), query_tokens.end(),
                                  [&](const std::string& t) { return content_tokens.contains(t); });
  return static_cast<double>(hits) / static_cast<double>(query_tokens.size());
}

IdfMap idf_from_token_sets(const std::vector<std::unordered_set<std::string>>& docs_token_sets) {
  std::unordered_map<std::string, std::size_t> df;
  for (const auto& doc : docs_token_sets) {
    for (const auto& token : doc) ++df[token];
  }
  IdfMap weights;
  weights.reserve(df.size());
  for (const auto& [token, count] : df) {
    weights.emplace(token, smoothed_idf(docs_token_sets.size(), count));
  }
  return weights;
}

IdfMap idf_weights(const std::vector<std::vector<std::string>>& docs_tokens) {
  std::vector<std::unordered_set<std::string>> sets;
  sets.reserve(docs_tokens.size());
  for (const auto& doc : docs_tokens) sets.emplace_back(doc.begin(), doc.end());
  return idf_from_token_sets(sets);
}

double vector_norm(std::span<const double> v) noexcept {
  return std::sqrt(internal::lane_dot(v.data(), v.data(), v.size()));
}

double cosine_similarity(std::span<const double> a, std::span<const double> b) noexcept {
  if (a.size() != b.size()) return 0.0;
  const internal::LaneDots dots = internal::lane_dots(a.data(), b.data(), a.size());
  const double norm_a = std::sqrt(dots.aa);
  const double norm_b = std::sqrt(dots.bb);
  if (norm_a == 0.0 || norm_b == 0.0) return 0.0;
  return dots.ab / (norm_a * norm_b);
}

CosineScorer::CosineScorer(std::span<const double> query) noexcept
    : query_(query), dim_(query.size()), norm_(vector_norm(query)) {}

double CosineScorer::score(std::span<const double> candidate,
                           std::optional<double> norm) const noexcept {
  if (candidate.size() != dim_ || norm_ == 0.0) return 0.0;
  const double candidate_norm = norm ? *norm : vector_norm(candidate);
  if (candidate_norm == 0.0) return 0.0;
  return internal::lane_dot(query_.data(), candidate.data(), dim_) / (norm_ * candidate_norm);
}

async::Task<std::vector<double>> embed_query(std::shared_ptr<embedding::EmbeddingProvider> embedder,
                                             std::string query) {
  if (embedder->needs_corpus_fit() && !embedder->is_fitted()) co_return std::vector<double>{};
  std::vector<double> vector = co_await embedder->embed(std::move(query));
  if (vector.empty() || !(vector_norm(vector) > 0.0)) co_return std::vector<double>{};
  co_return vector;
}

}  // namespace korvel::memory
