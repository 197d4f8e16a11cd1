#include "korvel/runtime/knowledge/reranking.hpp"

#include <algorithm>

#include "korvel/runtime/knowledge/fusion.hpp"
#include "korvel/runtime/knowledge/selection.hpp"

namespace korvel::runtime::knowledge {

RRFReranker::RRFReranker(std::int64_t k) : k_(k) { internal::check_count(k, "k"); }

async::Task<std::vector<contracts::RetrievalCandidate>> RRFReranker::rerank(
    std::string /*query*/, std::vector<contracts::RetrievalCandidate> candidates,
    std::int64_t top_k) {
  internal::check_count(top_k, "top_k");
  const internal::RankFusion fused =
      internal::reciprocal_rank_fuse({&candidates}, k_, internal::Survivor::LAST);
  const std::size_t kept = std::min(fused.ranked.size(), static_cast<std::size_t>(top_k));
  std::vector<contracts::RetrievalCandidate> out;
  out.reserve(kept);
  for (std::size_t i = 0; i < kept; ++i) {
    out.push_back(std::move(candidates[fused.ranked[i].position]));
  }
  co_return out;
}

std::vector<double> ScoreNormalizer::normalize_min_max(const std::vector<double>& scores) const {
  if (scores.empty()) return {};
  const auto [low, high] = std::minmax_element(scores.begin(), scores.end());
  const double min = *low;
  const double max = *high;
  std::vector<double> out;
  out.reserve(scores.size());
  for (const double score : scores) out.push_back(max == min ? 0.5 : (score - min) / (max - min));
  return out;
}

}  // namespace korvel::runtime::knowledge
