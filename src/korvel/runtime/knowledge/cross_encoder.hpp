// Reranking knowledge candidates by reading the passages: a local pair model scores each
// (query, passage) pair, or, without one, the share of the query's distinct words that the
// passage holds.
//
// The model is loaded on a worker thread at the first `rerank` that has candidates, once per
// instance and never retried: when the local model runtime is missing (asked once per process)
// or the model fails to load (the model loader logs why), the instance scores by keyword
// overlap for its whole life. Model scores are its raw numbers, whatever their range; keyword
// scores lie in [0, 1]. Candidates come back as copies whose score and chunk score are the new
// score, best first, equal scores in input order; nothing else changes.
//
//   CrossEncoderReranker reranker("ms-marco-mini", {.models_dir = "/srv/models"});
//   auto top = co_await reranker.rerank("solar power", candidates, 5);
//   CrossEncoderReranker::keyword_score("Solar Power", "wind power");   // 0.5
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/infrastructure/local_models/optional_pair_scorer.hpp"
#include "korvel/infrastructure/local_models/text_encoder.hpp"
#include "korvel/runtime/knowledge/interfaces.hpp"

namespace korvel::runtime::knowledge {

inline constexpr std::string_view DEFAULT_CROSS_ENCODER_MODEL =
    "cross-encoder/ms-marco-MiniLM-L-6-v2";

class CrossEncoderReranker : public Reranker {
 public:
  // Loads nothing yet: `model_name` is looked up below `settings.models_dir` at the first rerank.
  explicit CrossEncoderReranker(std::string model_name = std::string(DEFAULT_CROSS_ENCODER_MODEL),
                                infrastructure::local_models::LocalModelSettings settings = {});
  // A ready model: the runtime is never asked and nothing is loaded. TypeError for a null one.
  explicit CrossEncoderReranker(std::shared_ptr<infrastructure::local_models::PairScorer> model);

  std::string name() const override { return "cross_encoder"; }
  const std::string& model_name() const noexcept { return model_name_; }

  // The best `top_k` candidates by their new score. One model call per rerank, on a worker
  // thread, none for an empty list. ValueError for a negative `top_k`; model errors propagate;
  // RuntimeError when the model answers another number of scores than there are pairs.
  async::Task<std::vector<contracts::RetrievalCandidate>> rerank(
      std::string query, std::vector<contracts::RetrievalCandidate> candidates,
      std::int64_t top_k) override;

  // The share of the query's distinct words that occur among the content's words; words are
  // the lower-cased text split at runs of whitespace, punctuation kept. 0.0 for a query without
  // words.
  static double keyword_score(std::string_view query, std::string_view content);

 private:
  std::string model_name_;
  infrastructure::local_models::LazyPairScorer model_;  // null: keyword scoring
};

}  // namespace korvel::runtime::knowledge
