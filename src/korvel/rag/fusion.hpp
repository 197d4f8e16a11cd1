// Merging the ranked lists that several retrieval providers returned for one query into one
// ranking.
//
// Two strategies: reciprocal rank fusion ("rrf"), where each occurrence of a candidate adds
// 1 / (k + position) and the fused score replaces the candidate's own; and a de-duplicating merge
// by the providers' scores (any other name, "none" among them). Duplicates share a document id
// (records without one are never merged, except the very same record met twice); the one kept is
// the occurrence with the highest incoming score, the first on a tie. Ties in the ranking keep
// the order in which the candidates were first met, providers in map order. Nothing is cut.
//
//   rag::FusionEngine engine;
//   rag::CandidatesByProvider lists;
//   lists.insert_or_assign("knowledge", std::vector<rag::CandidatePtr>{});
//   std::vector<rag::CandidatePtr> fused = co_await engine.fuse(lists);          // "rrf"
//   std::vector<rag::CandidatePtr> merged = co_await engine.fuse(lists, "none");
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/rag/candidates.hpp"

namespace korvel::rag {

// Holds nothing: one engine serves any number of calls, overlapping or not.
class FusionEngine {
 public:
  // The fused list of the given records themselves: reciprocal rank fusion with k = 60 for
  // "rrf", the de-duplicating merge for every other strategy name. Never waits; the caller awaits
  // it at once (the map is read when it runs). TypeError for a null candidate.
  async::Task<std::vector<CandidatePtr>> fuse(const CandidatesByProvider& candidates_by_provider,
                                              std::string_view strategy = "rrf") const;

  // Reciprocal rank fusion: each occurrence at position i (from 0) of each list adds
  // 1 / (k + i + 1) to its key; keys ranked by the sum, highest first; each kept record's score
  // is overwritten with its sum. ValueError for a negative `k` (k = -1 would divide by zero at
  // the first position); TypeError for a null candidate.
  static std::vector<CandidatePtr> rrf_fuse(const CandidatesByProvider& candidates_by_provider,
                                            std::int64_t k = 60);
  // The de-duplicating merge: one record per key, ranked by score (highest first, NaN last),
  // scores unchanged. TypeError for a null candidate.
  static std::vector<CandidatePtr> no_fuse(const CandidatesByProvider& candidates_by_provider);
};

}  // namespace korvel::rag
