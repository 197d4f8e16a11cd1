#include "korvel/interfaces/rag/rerankers/rrf.hpp"

#include <utility>

#include <fmt/format.h>

#include "korvel/host/errors.hpp"
#include "korvel/interfaces/rag/internal/ranking.hpp"

namespace korvel::interfaces::rag {

RRFReranker::RRFReranker(std::int64_t k) : k_(k) {
  if (k < 0) throw ValueError(fmt::format("k must be non-negative, got {}", k));
}

async::Task<std::vector<CandidatePtr>> RRFReranker::rerank(std::string /*query*/,
                                                           std::vector<CandidatePtr> candidates,
                                                           std::int64_t top_k) {
  const std::size_t kept = internal::kept_count(top_k, candidates.size());
  internal::check_candidates(candidates);
  // With k >= 0 the scores fall (or, for a huge k, stay equal) with the position, so the stable
  // order by score is the given order: no sort is needed.
  candidates.resize(kept);
  const auto k = static_cast<double>(k_);
  for (std::size_t at = 0; at < kept; ++at) {
    candidates[at]->score = 1.0 / (k + static_cast<double>(at + 1));
  }
  co_return std::move(candidates);
}

}  // namespace korvel::interfaces::rag
