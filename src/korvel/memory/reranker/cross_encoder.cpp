#include "korvel/memory/reranker/cross_encoder.hpp"

#include <atomic>
#include <utility>

#include <fmt/format.h>

#include "korvel/async/to_thread.hpp"
#include "korvel/foundation/model_loading.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/text.hpp"
#include "korvel/logging/named_logger.hpp"
#include "korvel/memory/internal/ranking.hpp"
#include "korvel/memory/reranker/internal/cross_encoder_probe.hpp"

namespace korvel::memory::reranker {

namespace local_models = infrastructure::local_models;

namespace internal {

namespace {
// -1: never probed; 0: runtime missing; 1: runtime found.
std::atomic<int> runtime_state{-1};
}  // namespace

bool probe_cross_encoder_runtime() {
  if (runtime_state.load() == 0) return false;
  const bool available = local_models::runtime_available();
  runtime_state.store(available ? 1 : 0);
  return available;
}

void reset_cross_encoder_probe() { runtime_state.store(-1); }

}  // namespace internal

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

std::vector<double> predict(std::shared_ptr<local_models::PairScorer> model, Pairs pairs) {
  return model->score(pairs);
}

}  // namespace

CrossEncoderReranker::CrossEncoderReranker(std::string model_name,
                                           local_models::LocalModelSettings settings) {
  if (internal::probe_cross_encoder_runtime()) {
    model_ = foundation::load_optional_model(
        [&](const foundation::ModelLoadOptions& load) {
          return local_models::load_pair_scorer(model_name, settings, load.device);
        },
        "memory cross-encoder " + host::repr_string(model_name));
  }
  if (!model_) {
    logging::get_named_logger("korvel.memory.reranker.cross_encoder")
        ->warning(
            "cross-encoder unavailable; CrossEncoderReranker falling back to KeywordReranker");
    fallback_ = std::make_shared<KeywordReranker>();
  }
}

async::Task<std::vector<RetrievalResult>> CrossEncoderReranker::rerank(
    std::string query, std::vector<RetrievalResult> results) {
  if (fallback_) co_return co_await fallback_->rerank(std::move(query), std::move(results));
  Pairs pairs;
  pairs.reserve(results.size());
  for (const auto& result : results) pairs.emplace_back(query, result.entry->content);
  auto model = model_;
  const std::vector<double> scores = co_await async::to_thread(
      [model, pairs = std::move(pairs)]() mutable { return predict(model, std::move(pairs)); });
  // Ranking raw model numbers against first-stage scores would mix two scales.
  if (scores.size() != results.size()) {
    throw RuntimeError(fmt::format(
        "the cross-encoder returned {} scores for {} query-memory pairs; the results were left "
        "as they were",
        scores.size(), results.size()));
  }
  for (std::size_t i = 0; i < results.size(); ++i) {
    results[i].score = scores[i];
    results[i].breakdown = {.llm = scores[i], .total = scores[i]};
  }
  memory::internal::sort_by_score_then_time(results);
  co_return results;
}

}  // namespace korvel::memory::reranker
