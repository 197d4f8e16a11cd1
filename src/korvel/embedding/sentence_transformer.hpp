// An embedder that computes vectors in-process with a local sentence-encoder model.
//
// The model is loaded once, at construction, from `<models_dir>/<model_name>/` (nothing is
// downloaded), through the optional-model loader, which retries on the CPU and logs instead of
// raising; or it is given ready. Without a model the embedder is still built, and its first use
// fails: with a build hint when this build has no local model runtime, or naming the failed
// load. Encoding runs on the loop's worker threads.
//
//   SentenceTransformerEmbedding embedder({.model_name = "mini-lm",
//                                          .settings = {.models_dir = "/srv/models"}});
//   std::vector<double> v = co_await embedder.embed("likes tea");
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/embedding/base.hpp"
#include "korvel/infrastructure/local_models/text_encoder.hpp"

namespace korvel::embedding {

struct SentenceTransformerOptions {
  std::string model_name = "all-MiniLM-L6-v2";
  // A ready model: nothing is looked up or loaded.
  std::shared_ptr<infrastructure::local_models::TextEncoder> model{};
  // The length to report; absent: the model's.
  std::optional<std::int64_t> dimensions{};
  infrastructure::local_models::LocalModelSettings settings{};
};

class SentenceTransformerEmbedding : public EmbeddingProvider {
 public:
  // Loads the model unless one is given (blocking). Never raises for a missing runtime or a
  // failed load; the first use does.
  explicit SentenceTransformerEmbedding(SentenceTransformerOptions options = {});

  // One encode call on a worker thread. RuntimeError without a model; encode failures pass.
  async::Task<std::vector<double>> embed(std::string text) override;
  // Empty input: an empty list, nothing touched. Otherwise one encode call for the whole list.
  async::Task<std::vector<std::vector<double>>> batch(std::vector<std::string> texts) override;
  // The given length, else the model's (RuntimeError without a model).
  std::int64_t dimensions() const override;

 private:
  const infrastructure::local_models::TextEncoder& require_model() const;

  std::string model_name_;
  std::shared_ptr<infrastructure::local_models::TextEncoder> model_;
  bool load_failed_ = false;
  std::optional<std::int64_t> dimensions_;
};

}  // namespace korvel::embedding
