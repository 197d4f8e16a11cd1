// The knowledge area's rank reranker and min-max score normaliser.
//
// `RRFReranker` reorders one candidate list by reciprocal rank (1 / (k + rank) per occurrence,
// so a repeated chunk gathers several terms), keeps each chunk once (its last occurrence,
// unchanged) and cuts to `top_k`. `ScoreNormalizer` maps scores linearly onto [0, 1]; a list of
// equal scores maps to 0.5 each.
//
//   RRFReranker reranker;                                   // k 60
//   auto top = co_await reranker.rerank("tea", candidates, 5);
//   ScoreNormalizer().normalize_min_max({1.0, 3.0, 2.0});  // {0.0, 1.0, 0.5}
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "korvel/runtime/knowledge/interfaces.hpp"

namespace korvel::runtime::knowledge {

class RRFReranker : public Reranker {
 public:
  // ValueError for a negative `k`.
  explicit RRFReranker(std::int64_t k = 60);
  std::string name() const override { return "rrf"; }
  // ValueError for a negative `top_k`.
  async::Task<std::vector<contracts::RetrievalCandidate>> rerank(
      std::string query, std::vector<contracts::RetrievalCandidate> candidates,
      std::int64_t top_k) override;

 private:
  std::int64_t k_;
};

class ScoreNormalizer {
 public:
  std::vector<double> normalize_min_max(const std::vector<double>& scores) const;
};

}  // namespace korvel::runtime::knowledge
