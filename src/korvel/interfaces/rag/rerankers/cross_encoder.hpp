// Reranking by reading each passage with the query: a local pair model scores every (query,
// content) pair, or, without one, the share of the query's distinct words that the content holds
// (lower-cased words split at whitespace, punctuation kept).
//
// Without a given model, the model `model_name` is loaded below `settings.models_dir` on a worker
// thread at the first rerank that has candidates, once per instance and never retried: when the
// local model runtime is missing (asked once per process) or the model fails to load (the model
// loader logs why), the instance scores by word overlap for its whole life. Scoring runs on a
// worker too. The kept candidates are new records carrying the new score, best first (NaN last,
// equal scores in input order); the given records are not changed.
//
//   CrossEncoderReranker reranker;   // the default model, or word overlap without it
//   auto best = co_await reranker.rerank("Paris France", candidates, 3);
//   CrossEncoderReranker::keyword_score("Paris France", "paris is in france.");   // 0.5
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/infrastructure/local_models/optional_pair_scorer.hpp"
#include "korvel/infrastructure/local_models/text_encoder.hpp"
#include "korvel/interfaces/rag/reranker.hpp"

namespace korvel::interfaces::rag {

inline constexpr std::string_view DEFAULT_CROSS_ENCODER_MODEL =
    "cross-encoder/ms-marco-MiniLM-L-6-v2";

struct CrossEncoderOptions {
  // A ready model, used as given: nothing is loaded and the runtime is never asked.
  std::shared_ptr<infrastructure::local_models::PairScorer> model{};
  // Where the named model is looked up when none is given.
  infrastructure::local_models::LocalModelSettings settings{};
};

class CrossEncoderReranker : public Reranker {
 public:
  explicit CrossEncoderReranker(std::string model_name = std::string(DEFAULT_CROSS_ENCODER_MODEL),
                                CrossEncoderOptions options = {});

  std::string name() const { return "cross_encoder"; }
  const std::string& model_name() const noexcept { return model_name_; }
  // True while the instance holds no model: before the first load of a named model, and for
  // good once it could not be had.
  bool uses_fallback() const noexcept { return model_.loaded() == nullptr; }

  // The best `top_k` candidates as copies with their new score. One model call per rerank
  // carrying every pair in candidate order, none for an empty list. Model errors propagate;
  // RuntimeError when the model answers another number of scores than there are pairs.
  async::Task<std::vector<CandidatePtr>> rerank(std::string query,
                                                std::vector<CandidatePtr> candidates,
                                                std::int64_t top_k) override;

  // The share of the query's distinct words that occur among the content's words; 0.0 for a
  // query without words.
  static double keyword_score(std::string_view query, std::string_view content);

 private:
  // One score per candidate, in candidate order.
  async::Task<std::vector<double>> scores(std::string query,
                                          const std::vector<CandidatePtr>& candidates);

  std::string model_name_;
  infrastructure::local_models::LazyPairScorer model_;  // null: word overlap
};

}  // namespace korvel::interfaces::rag
