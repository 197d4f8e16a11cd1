// The keyword side of knowledge retrieval: the token rule, the BM25 score of one term in one
// chunk, and an inverted index over chunk texts updated one chunk at a time.
//
// Tokens are those of `memory::tokenize` (full lower-casing, then runs of Unicode word
// characters), shared by indexing and querying. The index keeps per chunk its length, its
// ordinal (first-indexing order, kept across re-indexing) and its source, and per source the
// number of indexed chunks, so a reader can tell whether the index statistics describe exactly
// the sources it was asked about (`covers_corpus`). Not thread-safe; a `Postings` view is valid
// until the next `set` or `remove`.
//
//   BM25Index index;
//   index.set("c1", "Green tea, green cup", "doc-1");
//   index.df("green");                               // 1
//   for (auto [chunk_id, tf] : index.postings("green")) {
//     double s = bm25_term_score(tf, index.df("green"), index.n_docs(),
//                                index.doc_len(chunk_id), index.avgdl());
//   }
//   index.covers_corpus({"doc-1", "doc-2"});         // true
//   index.remove("c1");
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvel/host/text_hash.hpp"
#include "korvel/host/value.hpp"
#include "korvel/memory/text.hpp"

namespace korvel::runtime::knowledge {

inline constexpr double K1 = 1.5;  // term-frequency saturation
inline constexpr double B = 0.75;  // weight of length normalisation

// The tokens of `text` in order, repeats kept.
using memory::tokenize;

// The BM25 contribution of a term found `tf` times in a chunk of `doc_len` tokens, the term
// being in `df` of `n_docs` chunks of mean length `avgdl`. 0.0 when `avgdl` or the final
// denominator is 0; ValueError for a negative `df` or `n_docs`.
double bm25_term_score(std::int64_t tf, std::int64_t df, std::int64_t n_docs, std::int64_t doc_len,
                       double avgdl, double k1 = K1, double b = B);

namespace internal {
// `bm25_term_score` with the term's idf already computed, for scorers that weigh one term in
// many chunks: the same number, without a logarithm per chunk.
double bm25_score_with_idf(double idf, std::int64_t tf, std::int64_t doc_len, double avgdl,
                           double k1 = K1, double b = B);
}  // namespace internal

class BM25Index {
  struct Posting {
    std::uint32_t slot;
    std::uint32_t tf;
  };
  static constexpr std::uint32_t NO_SLOT = ~std::uint32_t{0};
  static constexpr std::int32_t NO_SOURCE = -1;
  struct Doc {
    const std::string* id = nullptr;  // the key of its entry in `ids_`, which never moves
    std::vector<memory::TokenInterner::Id> terms{};  // distinct, in first-occurrence order
    std::int32_t source = NO_SOURCE;                 // index into `source_names_`
    std::uint32_t length = 0;
    std::int64_t seq = 0;
    bool alive = false;
  };

 public:
  // The indexed chunks holding one term, as (chunk id, term frequency) pairs.
  class Postings {
   public:
    class iterator {
     public:
      using iterator_category = std::forward_iterator_tag;
      using value_type = std::pair<std::string_view, std::int64_t>;
      using difference_type = std::ptrdiff_t;
      using pointer = void;
      using reference = value_type;
      iterator() = default;
      value_type operator*() const { return {*docs_[at_->slot].id, at_->tf}; }
      // The chunk's slot (see `slot_count`).
      std::uint32_t slot() const noexcept { return at_->slot; }
      iterator& operator++() {
        ++at_;
        skip_dead();
        return *this;
      }
      iterator operator++(int) {
        iterator before = *this;
        ++*this;
        return before;
      }
      friend bool operator==(const iterator& a, const iterator& b) { return a.at_ == b.at_; }

     private:
      friend class Postings;
      iterator(const Posting* at, const Posting* end, const Doc* docs)
          : at_(at), end_(end), docs_(docs) {
        skip_dead();
      }
      void skip_dead() {
        while (at_ != end_ && !docs_[at_->slot].alive) ++at_;
      }
      const Posting* at_ = nullptr;
      const Posting* end_ = nullptr;
      const Doc* docs_ = nullptr;
    };

    iterator begin() const { return iterator(begin_, end_, docs_); }
    iterator end() const { return iterator(end_, end_, docs_); }
    // The number of chunks (the term's df).
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }

   private:
    friend class BM25Index;
    Postings(const Posting* begin, const Posting* end, const Doc* docs, std::size_t size)
        : begin_(begin), end_(end), docs_(docs), size_(size) {}
    const Posting* begin_;
    const Posting* end_;
    const Doc* docs_;
    std::size_t size_;
  };

  // Indexes `text` under `chunk_id`, replacing what was indexed there, from `source_id` (none:
  // the chunk has no source). The chunk keeps an ordinal it had; else it gets the next one.
  void set(std::string_view chunk_id, std::string_view text,
           std::optional<std::string_view> source_id = std::nullopt);
  // Drops the chunk if indexed; drops its ordinal too unless `forget_ordinal` is false (then a
  // later `set` of the id gets it back). An id not indexed is no error.
  void remove(std::string_view chunk_id, bool forget_ordinal = true);

  std::int64_t n_docs() const noexcept { return live_docs_; }
  // Mean chunk length; 0.0 when empty.
  double avgdl() const noexcept;
  // Terms are looked up verbatim: pass `tokenize` output.
  std::int64_t df(std::string_view term) const;
  Postings postings(std::string_view term) const;
  // 0 for a chunk not indexed.
  std::int64_t doc_len(std::string_view chunk_id) const;
  // The chunk's ordinal; 0 for one that has none.
  std::int64_t seq(std::string_view chunk_id) const;
  // The sources with at least one indexed chunk (a copy).
  host::TextHashSet source_ids() const;
  // True when the index holds a chunk, every chunk has a source and every such source is in
  // `requested_ids`: the index statistics are then those of the requested sources alone.
  bool covers_corpus(const host::TextHashSet& requested_ids) const;
  // {"n_docs": int, "avgdl": float, "total_len": int}.
  Value stats() const;

  // Slot-level reads for scorers that accumulate per chunk in an array. Slots number the
  // indexed chunks below `slot_count()` (some slots are dead) until the next `set` or `remove`.
  std::size_t slot_count() const noexcept { return docs_.size(); }
  // The live slot of `chunk_id`, or absent.
  std::optional<std::uint32_t> slot_of(std::string_view chunk_id) const;
  std::string_view id_at(std::uint32_t slot) const { return *docs_[slot].id; }
  std::int64_t length_at(std::uint32_t slot) const { return docs_[slot].length; }
  std::int64_t seq_at(std::uint32_t slot) const { return docs_[slot].seq; }
  // A scratch array of `slot_count()` zeros for one scorer at a time on the index's thread; the
  // scorer puts back the zeros it changed before it returns.
  std::vector<double>& score_scratch() const {
    if (score_scratch_.size() < docs_.size()) score_scratch_.resize(docs_.size(), 0.0);
    return score_scratch_;
  }

 private:
  void kill(std::uint32_t slot);
  void compact_term(std::vector<Posting>& entries);
  void compact_slots();
  // The source index of a chunk moving from `from` to `to` (none: NO_SOURCE), counts updated.
  std::int32_t move_source(std::int32_t from, std::optional<std::string_view> to);

  memory::TokenInterner terms_{};
  struct TermPostings {
    std::vector<Posting> entries{};
    std::uint32_t dead = 0;  // entries whose chunk is no longer indexed there
  };
  std::vector<TermPostings> postings_{};  // by term id
  std::vector<Doc> docs_{};               // by slot; a re-indexed chunk takes a new slot
  std::size_t dead_slots_ = 0;
  // Every chunk id with an ordinal: its ordinal and its live slot (NO_SLOT while only the
  // ordinal is retained). One lookup serves both.
  struct IdEntry {
    std::uint32_t slot = NO_SLOT;
    std::int64_t seq = 0;
  };
  host::TextHashMap<IdEntry> ids_{};
  std::int64_t live_docs_ = 0;
  std::int64_t next_seq_ = 0;
  std::int64_t total_len_ = 0;
  // Sources are numbered on first sight; a source with a count of 0 has no indexed chunk.
  host::TextHashMap<std::int32_t> source_index_{};
  std::vector<std::string> source_names_{};
  std::vector<std::int64_t> source_counts_{};
  std::size_t live_sources_ = 0;
  std::int64_t sourced_docs_ = 0;
  // Per term, its position + 1 among the distinct terms of the text being indexed.
  std::vector<std::uint32_t> scratch_{};
  std::vector<memory::TokenInterner::Id> scratch_terms_{};
  std::vector<std::uint32_t> scratch_counts_{};
  mutable std::vector<double> score_scratch_{};
};

}  // namespace korvel::runtime::knowledge
