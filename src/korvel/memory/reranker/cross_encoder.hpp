// Reranking with a local cross-encoder: a model that reads the query and one memory together and
// gives one relevance number for the pair.
//
// The model is loaded at construction (blocking) from the local models folder. When the model
// runtime is missing (remembered for the whole process) or the model cannot be loaded, a
// warning is logged and the reranker behaves exactly as a `KeywordReranker`. Scores are the
// model's raw numbers (not normalised; they may be negative); every previous signal is replaced
// by `llm` = `total` = that number. Inference runs on a worker thread, one model call per rerank.
//
//   CrossEncoderReranker reranker("ms-marco-mini", {.models_dir = "/srv/models"});
//   results = co_await reranker.rerank("tea", std::move(results));
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "korvel/host/not_null.hpp"
#include "korvel/infrastructure/local_models/text_encoder.hpp"
#include "korvel/memory/reranker/base.hpp"
#include "korvel/memory/reranker/keyword.hpp"

namespace korvel::memory::reranker {

inline constexpr std::string_view DEFAULT_CROSS_ENCODER_MODEL =
    "cross-encoder/ms-marco-MiniLM-L-6-v2";

class CrossEncoderReranker : public MemoryReranker {
 public:
  // Never raises for a missing runtime or a failed load: both give the keyword fallback.
  explicit CrossEncoderReranker(std::string model_name = std::string(DEFAULT_CROSS_ENCODER_MODEL),
                                infrastructure::local_models::LocalModelSettings settings = {});
  // A ready model: nothing is probed or loaded. TypeError for a null `model`.
  explicit CrossEncoderReranker(std::shared_ptr<infrastructure::local_models::PairScorer> model)
      : model_(host::not_null(std::move(model), "model")) {}

  // Whether the model serves (false: the keyword fallback does).
  bool model_backed() const noexcept { return model_ != nullptr; }

  // Model errors pass through. RuntimeError, with every result untouched, when the model
  // answers a different number of scores than there are results.
  async::Task<std::vector<RetrievalResult>> rerank(std::string query,
                                                   std::vector<RetrievalResult> results) override;

 private:
  std::shared_ptr<infrastructure::local_models::PairScorer> model_;
  std::shared_ptr<KeywordReranker> fallback_;
};

}  // namespace korvel::memory::reranker
