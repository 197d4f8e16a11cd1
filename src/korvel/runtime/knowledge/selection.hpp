// Shaping a candidate list after retrieval: a cap per source, a cap overall, and dropping
// repeated chunks. Each returns a new list of the input's candidates; orderings by score are
// stable (equal scores keep input order).
//
//   SourceSelector(5).select(candidates);       // at most 5 per source, grouped by source
//   ChunkSelector(10).select(candidates);       // the 10 best overall
//   ChunkDeduplicator().deduplicate(candidates);  // first occurrence of each chunk
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "korvel/runtime/knowledge/contracts/models.hpp"

namespace korvel::runtime::knowledge {

class SourceSelector {
 public:
  // ValueError for a negative cap.
  explicit SourceSelector(std::int64_t max_per_source = 5);
  // Groups by source id in order of first occurrence, each group best first and cut to the cap
  // (`max_per_source`, else the constructor's; ValueError when negative). Not re-sorted across
  // sources.
  std::vector<contracts::RetrievalCandidate> select(
      const std::vector<contracts::RetrievalCandidate>& candidates,
      std::optional<std::int64_t> max_per_source = std::nullopt) const;

 private:
  std::int64_t max_per_source_;
};

class ChunkSelector {
 public:
  // ValueError for a negative limit.
  explicit ChunkSelector(std::int64_t max_chunks = 10);
  // The best `max_chunks` candidates, best first.
  std::vector<contracts::RetrievalCandidate> select(
      const std::vector<contracts::RetrievalCandidate>& candidates) const;

 private:
  std::int64_t max_chunks_;
};

class ChunkDeduplicator {
 public:
  // The first candidate of each chunk id, in input order.
  std::vector<contracts::RetrievalCandidate> deduplicate(
      const std::vector<contracts::RetrievalCandidate>& candidates) const;
};

namespace internal {
// ValueError "<what> must be non-negative, got <n>" for a negative count.
void check_count(std::int64_t count, const char* what);
// Stable, best score first.
void sort_by_score(std::vector<contracts::RetrievalCandidate>& candidates);
// Drops every candidate after the first `count` (a count checked by `check_count`).
void keep_first(std::vector<contracts::RetrievalCandidate>& candidates, std::int64_t count);
}  // namespace internal

}  // namespace korvel::runtime::knowledge
