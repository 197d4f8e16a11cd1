#include "korvel/runtime/knowledge/cross_encoder.hpp"

#include <utility>

#include <fmt/format.h>

#include "korvel/async/to_thread.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/not_null.hpp"
#include "korvel/host/text.hpp"
#include "korvel/memory/word_overlap.hpp"
#include "korvel/runtime/knowledge/selection.hpp"

namespace korvel::runtime::knowledge {

namespace local_models = infrastructure::local_models;
using contracts::RetrievalCandidate;

namespace {
using Pairs = std::vector<std::pair<std::string, std::string>>;
}  // namespace

CrossEncoderReranker::CrossEncoderReranker(std::string model_name,
                                           local_models::LocalModelSettings settings)
    : model_name_(std::move(model_name)),
      model_(model_name_, std::move(settings),
             "knowledge cross-encoder " + host::repr_string(model_name_)) {}

CrossEncoderReranker::CrossEncoderReranker(std::shared_ptr<local_models::PairScorer> model)
    : model_name_(DEFAULT_CROSS_ENCODER_MODEL), model_(host::not_null(std::move(model), "model")) {}

double CrossEncoderReranker::keyword_score(std::string_view query, std::string_view content) {
  return memory::WordOverlap(query).share_in(content);
}

async::Task<std::vector<RetrievalCandidate>> CrossEncoderReranker::rerank(
    std::string query, std::vector<RetrievalCandidate> candidates, std::int64_t top_k) {
  internal::check_count(top_k, "top_k");
  if (candidates.empty()) co_return candidates;
  std::vector<double> scores;
  if (const auto model = co_await model_.get()) {
    Pairs pairs;
    pairs.reserve(candidates.size());
    for (const RetrievalCandidate& candidate : candidates) {
      pairs.emplace_back(query, candidate.chunk->content);
    }
    scores = co_await async::to_thread(
        [model, pairs = std::move(pairs)] { return model->score(pairs); });
    // Pairing scores with candidates by position would misplace every one of them.
    if (scores.size() != candidates.size()) {
      throw RuntimeError(
          fmt::format("the cross-encoder returned {} scores for {} query-passage pairs",
                      scores.size(), candidates.size()));
    }
  } else {
    const memory::WordOverlap overlap(query);
    scores.reserve(candidates.size());
    for (const RetrievalCandidate& candidate : candidates) {
      scores.push_back(overlap.share_in(candidate.chunk->content));
    }
  }
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    candidates[i].score = scores[i];
    contracts::edit_chunk(candidates[i],
                          [&](contracts::KnowledgeChunk& chunk) { chunk.score = scores[i]; });
  }
  internal::sort_by_score(candidates);
  internal::keep_first(candidates, top_k);
  co_return candidates;
}

}  // namespace korvel::runtime::knowledge
