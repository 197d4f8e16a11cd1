// Fusion of several retrievers' ranked candidate lists into one ranking with each chunk once.
//
// `RRFFusion` scores a chunk by the reciprocal of its ranks (1 / (k + rank), ranks from 1, one
// term per occurrence) and ignores the retrievers' scores; `WeightedFusion` min-max normalises
// each list's scores, weighs them by the list's weight and sums them per chunk. Two candidates
// are the same result when their chunk ids are equal. The first candidate met for a chunk
// represents it: it receives the fused score and the union of the occurrences' breakdowns (a
// later occurrence wins on a shared key), and its strategy becomes the fusion's name when that
// union holds more than one signal.
//
//   RRFFusion rrf;                                    // k 60 unless fuse is given one
//   auto fused = rrf.fuse({semantic_hits, keyword_hits});
//   WeightedFusion weighted(std::vector<double>{0.7, 0.3});
//   auto best = weighted.fuse({semantic_hits, keyword_hits}, 10);   // at most 10
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "korvel/runtime/knowledge/contracts/models.hpp"
#include "korvel/runtime/knowledge/interfaces_extension.hpp"

namespace korvel::runtime::knowledge {

namespace internal {

// Which candidate object stands for a chunk met several times.
enum class Survivor { FIRST, LAST };

// The chunks of `lists` with their reciprocal-rank scores (1 / (k + rank) per occurrence),
// best first, ties in first-met order, and per chunk the index (list, position) of its survivor
// and of its first occurrence. `next` links every occurrence (numbered through the lists in
// order) to the same chunk's next one, NO_OCCURRENCE after the last.
struct RankFusion {
  static constexpr std::uint32_t NO_OCCURRENCE = ~std::uint32_t{0};
  struct Entry {
    double score = 0.0;
    std::size_t list = 0;
    std::size_t position = 0;
    std::uint32_t first = 0;  // occurrence number of the first occurrence
    std::uint32_t last = 0;   // and of the last
  };
  std::vector<Entry> ranked;
  std::vector<std::uint32_t> next;
};
// ValueError for a negative `k`.
RankFusion reciprocal_rank_fuse(
    const std::vector<const std::vector<contracts::RetrievalCandidate>*>& lists, std::int64_t k,
    Survivor survivor);

// `lists` fused by reciprocal rank: each chunk's survivor with the fused score and the union
// of its occurrences' breakdowns (later wins); with `merged_label`, the strategy becomes it when
// that union holds more than one signal. Nothing cut. ValueError for a negative `k`.
std::vector<contracts::RetrievalCandidate> rrf_merge(
    std::vector<std::vector<contracts::RetrievalCandidate>> lists, std::int64_t k,
    Survivor survivor, const char* merged_label = "rrf");

// Two retrievers' rankings fused by `rrf_merge`, a chunk both found keeping the first one's
// candidate, cut to `max_chunks`.
std::vector<contracts::RetrievalCandidate> fuse_legs(
    std::vector<contracts::RetrievalCandidate> first,
    std::vector<contracts::RetrievalCandidate> second, std::int64_t k, std::int64_t max_chunks,
    const char* merged_label);

}  // namespace internal

class RRFFusion : public FusionStrategy {
 public:
  // ValueError for a negative `k`.
  explicit RRFFusion(std::int64_t k = 60);
  std::string name() const override { return "rrf"; }
  std::int64_t k() const noexcept { return k_; }

 protected:
  // Every chunk once, nothing cut; `k` absent is this instance's. ValueError for a negative `k`.
  std::vector<contracts::RetrievalCandidate> do_fuse(
      std::vector<std::vector<contracts::RetrievalCandidate>> candidates_per_retriever,
      std::optional<std::int64_t> k) override;

 private:
  std::int64_t k_;
};

class WeightedFusion : public FusionStrategy {
 public:
  // No weights: 1.0 per list.
  explicit WeightedFusion(std::optional<std::vector<double>> weights = std::nullopt)
      : weights_(std::move(weights)) {}
  std::string name() const override { return "weighted"; }

 protected:
  // At most `k` candidates (absent: 60; ValueError when negative). ValueError "Number of
  // weights (<w>) must match number of ranked lists (<n>)" before anything is read.
  std::vector<contracts::RetrievalCandidate> do_fuse(
      std::vector<std::vector<contracts::RetrievalCandidate>> candidates_per_retriever,
      std::optional<std::int64_t> k) override;

 private:
  std::optional<std::vector<double>> weights_;
};

}  // namespace korvel::runtime::knowledge
