// Text and vector helpers shared by the memory and knowledge subsystems, so that every component
// tokenizes, weighs rare words and compares embeddings the same way.
//
// Tokens are maximal runs of word characters (Unicode letters, numbers, '_') of the fully
// lower-cased text. Every sum over a vector goes through one fixed-lane kernel (independent
// partial sums joined in a fixed order, the same on every processor path), so results are the
// same on every machine and `CosineScorer::score` is bit-equal to `cosine_similarity`. Nothing here
// raises on ordinary input: unequal lengths and zero norms compare as 0.0.
//
//   tokenize("Hello, World! Hello");              // {"hello", "world", "hello"}
//   TokenInterner ids;  ids.intern("tea");        // 0; "cup" would be 1, "tea" again 0
//   normalize("x+y and #tag");                     // "x y and tag"
//   cosine_similarity(std::vector{3.0, 4.0}, std::vector{4.0, 3.0});   // 0.96
//   CosineScorer scorer(query);                    // query must outlive the scorer
//   double s = scorer.score(stored, stored_norm);  // one dot product
//   std::vector<double> q = co_await embed_query(embedder, "tea");   // empty: no usable vector
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/embedding/base.hpp"
#include "korvel/host/internal/utf8.hpp"
#include "korvel/host/text_hash.hpp"
#include "korvel/memory/internal/ascii_tokens.hpp"
#include "korvel/memory/internal/short_text.hpp"

namespace korvel::memory {

// Token -> inverse document frequency; holds exactly the tokens found in some document.
using IdfMap = host::TextHashMap<double>;

// The tokens of `text` joined by single blanks ("" when there are none). ValueError for
// ill-formed UTF-8, as for every text function here.
std::string normalize(std::string_view text);

// The tokens of `text`, in text order, repetitions kept.
std::vector<std::string> tokenize(std::string_view text);

namespace internal {
void for_each_token(std::string_view text, void (*emit)(void*, std::string_view), void* context);
}  // namespace internal

// Calls `emit(token)` for each token `tokenize` would return, in the same order, without
// building the list. A token's view is valid only during its call.
template <class Emit>
void for_each_token(std::string_view text, Emit&& emit) {
  if (host::internal::is_ascii(text)) {
    // The common case, scanned here so that `emit` is inlined into the scan.
    internal::ascii_tokens(text, emit);
    return;
  }
  internal::for_each_token(
      text,
      [](void* context, std::string_view token) {
        (*static_cast<std::remove_reference_t<Emit>*>(context))(token);
      },
      const_cast<void*>(static_cast<const void*>(&emit)));
}

// Numbers distinct token texts 0, 1, 2, ... in order of first sight, for components that compare
// or count tokens many times: a number compares and indexes where a text would be hashed again.
// Texts live in one buffer and the table is a flat array probed linearly, so interning a known
// token costs one hash and, almost always, one text comparison. Tokens are placed by the keyed
// text hash, as their texts come from outside.
class TokenInterner {
 public:
  using Id = std::uint32_t;
  static constexpr Id NONE = ~Id{0};

  // `token`'s number, given the next free one on first sight.
  [[gnu::always_inline]] Id intern(std::string_view token) {
    if (slots_.empty()) grow();
    const std::uint64_t hash = token_hash(token);
    std::uint64_t& slot = slots_[probe(token, hash)];
    return slot != 0 ? id_of(slot) : add(token, hash, slot);
  }
  // `token`'s number, or NONE when it was never interned.
  [[gnu::always_inline]] Id find(std::string_view token) const noexcept {
    if (slots_.empty()) return NONE;
    const std::uint64_t slot = slots_[probe(token, token_hash(token))];
    return slot == 0 ? NONE : id_of(slot);
  }
  std::string_view text(Id id) const noexcept {
    const std::uint64_t span = spans_[id];
    const auto begin = static_cast<std::uint32_t>(span);
    return std::string_view(chars_.data() + begin, static_cast<std::uint32_t>(span >> 32) - begin);
  }
  // Makes room for `tokens` distinct tokens of `bytes` characters in all, so that interning up
  // to that many regrows nothing.
  void reserve(std::size_t tokens, std::size_t bytes = 0);
  // How many tokens have a number; numbers run from 0 to size() - 1.
  std::size_t size() const noexcept { return spans_.size(); }
  void clear() noexcept;

 private:
  // A slot holds the high half of a token's hash beside its number + 1 (0: empty), so a probe
  // passes other tokens without reading their texts. Interning and looking up are inline, as
  // callers do them once per token of a text; only a new token and a regrowth are calls.
  static constexpr std::uint64_t SLOT_ID_MASK = 0xffff'ffffULL;
  std::uint64_t token_hash(std::string_view token) const noexcept;
  static Id id_of(std::uint64_t slot) noexcept {
    return static_cast<Id>((slot & SLOT_ID_MASK) - 1);
  }
  std::size_t probe(std::string_view token, std::uint64_t hash) const noexcept;
  // Numbers `token`, which `slot` (empty) is to hold, and regrows the table when it is half full,
  // so that a probe always meets an empty slot.
  Id add(std::string_view token, std::uint64_t hash, std::uint64_t& slot);
  void grow();
  void rehash(std::size_t slots);

  // The texts back to back. Its size is room, not use: the texts end where the last span does,
  // and a short text is copied in with a few moves rather than through a string's append.
  std::vector<char> chars_{};
  // Token n is chars_ from the low half of spans_[n] to its high half: one load finds a text.
  std::vector<std::uint64_t> spans_{};
  std::vector<std::uint64_t> slots_{};
  std::size_t mask_ = 0;  // slots_.size() - 1, kept for the probe
  // The process's hash key, taken when the table first gets slots: a hash then neither checks
  // that the key is drawn nor can fail to draw it.
  const std::uint64_t* key_ = nullptr;
};

// The token's keyed hash (`host::text_hash`), whose varying low 32 bits give both halves: the
// table takes its position from the low half and keeps the high one as a slot's tag. A token is
// short, and its hash, the keyed hash's multilinear part, is computed inline with the key the
// table holds, not through a call that checks each time whether the key is drawn.
[[gnu::always_inline]] inline std::uint64_t TokenInterner::token_hash(
    std::string_view token) const noexcept {
  const std::uint64_t hash = (token.size() <= host::internal::kMultilinearBytes
                                  ? host::internal::multilinear_hash(key_, token)
                                  : host::text_hash(token)) &
                             SLOT_ID_MASK;
  return hash << 32 | hash;
}

// The slot holding `token`, or the empty slot where it would go.
[[gnu::always_inline]] inline std::size_t TokenInterner::probe(std::string_view token,
                                                               std::uint64_t hash) const noexcept {
  const std::uint64_t tag = hash & ~SLOT_ID_MASK;
  for (std::size_t at = static_cast<std::size_t>(hash) & mask_;; at = (at + 1) & mask_) {
    const std::uint64_t slot = slots_[at];
    if (slot == 0) return at;
    if ((slot & ~SLOT_ID_MASK) == tag) {
      const std::string_view known = text(id_of(slot));
      if (known.size() == token.size() &&
          internal::equal_short(known.data(), token.data(), token.size())) {
        return at;
      }
    }
  }
}

// The share of `query_tokens` positions whose token occurs among `content`'s tokens (0.0 when
// there are no query tokens). Query tokens are compared as given: pass `tokenize` output.
double token_overlap_score(const std::vector<std::string>& query_tokens, std::string_view content);

// The smoothed BM25 idf of a token found in `df` of `n` documents:
// max(0, ln(1 + (n - df + 0.5) / (df + 0.5))); the larger, the rarer the token.
double smoothed_idf(std::size_t n, std::size_t df);

// Smoothed BM25 idf of every token: max(0, ln(1 + (n - df + 0.5) / (df + 0.5))).
IdfMap idf_from_token_sets(const std::vector<host::TextHashSet>& docs_token_sets);
// The same over token sequences, each document's repetitions counted once.
IdfMap idf_weights(const std::vector<std::vector<std::string>>& docs_tokens);

// Euclidean norm; 0.0 for an empty vector.
double vector_norm(std::span<const double> v) noexcept;

// a·b / (|a| |b|); 0.0 for unequal lengths or a zero norm. Not clamped.
double cosine_similarity(std::span<const double> a, std::span<const double> b) noexcept;

// Compares many candidates with one query whose length and norm are computed once. Read-only
// after construction (safe to share between threads); the query is viewed, not copied, and must
// stay unchanged while the scorer is used.
class CosineScorer {
 public:
  explicit CosineScorer(std::span<const double> query) noexcept;

  double query_norm() const noexcept { return norm_; }

  // Cosine of `candidate` and the query; 0.0 for another length or a zero norm. A given `norm`
  // is trusted as the candidate's norm (a wrong one scales the result wrongly).
  double score(std::span<const double> candidate,
               std::optional<double> norm = std::nullopt) const noexcept;

 private:
  std::span<const double> query_;
  std::size_t dim_;
  double norm_;
};

// `query`'s vector from `embedder`, or an empty vector when there is no usable one: the embedder
// needs a corpus fit and is not fitted (then it is not called), or it returns an empty or
// all-zero vector. A non-empty result always has a positive norm. Errors of `embed` pass through.
async::Task<std::vector<double>> embed_query(std::shared_ptr<embedding::EmbeddingProvider> embedder,
                                             std::string query);

}  // namespace korvel::memory
