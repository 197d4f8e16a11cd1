#include "korvel/memory/text.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "korvel/host/internal/utf8.hpp"
#include "korvel/host/text_hash.hpp"
#include "korvel/host/unicode.hpp"
#include "korvel/memory/internal/dot_kernel.hpp"

namespace korvel::memory {

namespace {

using internal::BYTE_CLASS;
using internal::SPACE;
using internal::WORD;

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
  if (host::internal::is_ascii(text)) {
    // No case mapping to look across: the word runs of the whole text are its tokens.
    internal::ascii_tokens(text, emit);
    return;
  }
  // Checked whole before any token is emitted: a bad byte then names its place in the text
  // rather than in a piece, and a caller that indexes the tokens sees none of a text it refuses.
  host::internal::require_utf8(text, host::internal::Surrogates::allow);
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
      internal::ascii_tokens(piece, emit);
    } else {
      unicode_tokens(piece, emit);
    }
  }
}

}  // namespace

namespace internal {

std::string_view lower_ascii(std::string_view token, std::string& buffer) {
  buffer.assign(token);
  for (char& ch : buffer) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + ('a' - 'A'));
  }
  return buffer;
}

void for_each_token(std::string_view text, void (*emit)(void*, std::string_view), void* context) {
  emit_tokens(text, [&](std::string_view token) { emit(context, token); });
}

}  // namespace internal

void TokenInterner::grow() { rehash(std::max<std::size_t>(64, slots_.size() * 2)); }

TokenInterner::Id TokenInterner::add(std::string_view token, std::uint64_t hash,
                                     std::uint64_t& slot) {
  const std::size_t begin = spans_.empty() ? 0 : spans_.back() >> 32;
  const std::size_t end = begin + token.size();
  if (spans_.size() >= NONE - 1 || end > SLOT_ID_MASK) {
    throw std::length_error("too many distinct tokens");
  }
  const auto id = static_cast<Id>(spans_.size());
  if (end > chars_.size()) chars_.resize(std::max(end, 2 * chars_.size()));
  internal::copy_short(chars_.data() + begin, token.data(), token.size());
  spans_.push_back(static_cast<std::uint64_t>(end) << 32 | begin);
  slot = (hash & ~SLOT_ID_MASK) | (std::uint64_t{id} + 1);
  if ((spans_.size() + 1) * 2 > slots_.size()) grow();
  return id;
}

void TokenInterner::clear() noexcept {
  chars_.clear();
  spans_.clear();
  slots_.clear();
  mask_ = 0;
}

void TokenInterner::reserve(std::size_t tokens, std::size_t bytes) {
  chars_.reserve(bytes);
  spans_.reserve(tokens);
  std::size_t slots = std::max<std::size_t>(64, slots_.size());
  while ((tokens + 1) * 2 > slots) slots *= 2;
  if (slots > slots_.size()) rehash(slots);
}

void TokenInterner::rehash(std::size_t slots) {
  key_ = host::internal::process_hash_key().multilinear;
  slots_.assign(slots, 0);
  mask_ = slots - 1;
  for (Id id = 0; id < spans_.size(); ++id) {
    const std::uint64_t hash = token_hash(text(id));
    std::size_t at = static_cast<std::size_t>(hash) & mask_;
    while (slots_[at] != 0) at = (at + 1) & mask_;
    slots_[at] = (hash & ~SLOT_ID_MASK) | (std::uint64_t{id} + 1);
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
  host::TextHashSet content_tokens;
  emit_tokens(content, [&](std::string_view token) { content_tokens.emplace(token); });
  const auto hits = std::count_if(query_tokens.begin(), query_tokens.end(),
                                  [&](const std::string& t) { return content_tokens.contains(t); });
  return static_cast<double>(hits) / static_cast<double>(query_tokens.size());
}

IdfMap idf_from_token_sets(const std::vector<host::TextHashSet>& docs_token_sets) {
  host::TextHashMap<std::size_t> df;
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
  std::vector<host::TextHashSet> sets;
  sets.reserve(docs_tokens.size());
  for (const auto& doc : docs_tokens) sets.emplace_back(doc.begin(), doc.end());
  return idf_from_token_sets(sets);
}

double vector_norm(std::span<const double> v) noexcept {
  return std::sqrt(internal::dot(v.data(), v.data(), v.size()));
}

double cosine_similarity(std::span<const double> a, std::span<const double> b) noexcept {
  if (a.size() != b.size()) return 0.0;
  const double norm_a = vector_norm(a);
  const double norm_b = vector_norm(b);
  if (norm_a == 0.0 || norm_b == 0.0) return 0.0;
  return internal::dot(a.data(), b.data(), a.size()) / (norm_a * norm_b);
}

CosineScorer::CosineScorer(std::span<const double> query) noexcept
    : query_(query), dim_(query.size()), norm_(vector_norm(query)) {}

double CosineScorer::score(std::span<const double> candidate,
                           std::optional<double> norm) const noexcept {
  if (candidate.size() != dim_ || norm_ == 0.0) return 0.0;
  const double candidate_norm = norm ? *norm : vector_norm(candidate);
  if (candidate_norm == 0.0) return 0.0;
  return internal::dot(query_.data(), candidate.data(), dim_) / (norm_ * candidate_norm);
}

async::Task<std::vector<double>> embed_query(std::shared_ptr<embedding::EmbeddingProvider> embedder,
                                             std::string query) {
  if (embedder->needs_corpus_fit() && !embedder->is_fitted()) co_return std::vector<double>{};
  std::vector<double> vector = co_await embedder->embed(std::move(query));
  if (vector.empty() || !(vector_norm(vector) > 0.0)) co_return std::vector<double>{};
  co_return vector;
}

}  // namespace korvel::memory
