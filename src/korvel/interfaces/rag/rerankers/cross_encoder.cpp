#include "korvel/interfaces/rag/rerankers/cross_encoder.hpp"

#include <algorithm>
#include <numeric>
#include <utility>

#include <fmt/format.h>

#include "korvel/async/to_thread.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/text.hpp"
#include "korvel/infrastructure/local_models/optional_pair_scorer.hpp"
#include "korvel/interfaces/rag/internal/ranking.hpp"
#include "korvel/memory/internal/ranking.hpp"
#include "korvel/memory/word_overlap.hpp"

namespace korvel::interfaces::rag {

namespace local_models = infrastructure::local_models;

CrossEncoderReranker::CrossEncoderReranker(std::string model_name, CrossEncoderOptions options)
    : model_name_(std::move(model_name)),
      model_(options.model ? local_models::LazyPairScorer(std::move(options.model))
                           : local_models::LazyPairScorer(
                                 model_name_, std::move(options.settings),
                                 "RAG cross-encoder " + host::repr_string(model_name_))) {}

double CrossEncoderReranker::keyword_score(std::string_view query, std::string_view content) {
  return memory::WordOverlap(query).share_in(content);
}

async::Task<std::vector<double>> CrossEncoderReranker::scores(
    std::string query, const std::vector<CandidatePtr>& candidates) {
  std::vector<double> result;
  result.reserve(candidates.size());
  const auto model = co_await model_.get();
  if (!model) {
    const memory::WordOverlap overlap(query);
    for (const CandidatePtr& candidate : candidates) {
      result.push_back(overlap.share_in(candidate->content));
    }
    co_return result;
  }
  std::vector<std::pair<std::string, std::string>> pairs;
  pairs.reserve(candidates.size());
  for (const CandidatePtr& candidate : candidates) pairs.emplace_back(query, candidate->content);
  result =
      co_await async::to_thread([model, pairs = std::move(pairs)] { return model->score(pairs); });
  // Pairing scores with candidates by position would misplace or drop candidates.
  if (result.size() != candidates.size()) {
    throw RuntimeError(
        fmt::format("the cross-encoder returned {} scores for {} query-passage pairs",
                    result.size(), candidates.size()));
  }
  co_return result;
}

async::Task<std::vector<CandidatePtr>> CrossEncoderReranker::rerank(
    std::string query, std::vector<CandidatePtr> candidates, std::int64_t top_k) {
  const std::size_t kept = internal::kept_count(top_k, candidates.size());
  internal::check_candidates(candidates);
  if (candidates.empty()) co_return candidates;
  const std::vector<double> new_scores = co_await scores(std::move(query), candidates);
  std::vector<std::size_t> order(candidates.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return memory::internal::ranks_before(new_scores[a], new_scores[b]);
  });
  std::vector<CandidatePtr> best;
  best.reserve(kept);
  for (std::size_t at = 0; at < kept; ++at) {
    auto copy = std::make_shared<RetrievalCandidate>(*candidates[order[at]]);
    copy->score = new_scores[order[at]];
    best.push_back(std::move(copy));
  }
  co_return best;
}

}  // namespace korvel::interfaces::rag
