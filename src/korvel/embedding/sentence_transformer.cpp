#include "korvel/embedding/sentence_transformer.hpp"

#include <fmt/format.h>

#include "korvel/async/to_thread.hpp"
#include "korvel/foundation/model_loading.hpp"
#include "korvel/host/errors.hpp"

namespace korvel::embedding {

namespace local_models = infrastructure::local_models;

namespace {

std::vector<std::vector<double>> encode_on_worker(std::shared_ptr<local_models::TextEncoder> model,
                                                  std::vector<std::string> texts) {
  return model->encode(texts);
}

}  // namespace

SentenceTransformerEmbedding::SentenceTransformerEmbedding(SentenceTransformerOptions options)
    : model_name_(std::move(options.model_name)),
      model_(std::move(options.model)),
      dimensions_(options.dimensions) {
  if (model_ || !local_models::runtime_available()) return;
  const auto& settings = options.settings;
  model_ = foundation::load_optional_model(
      [&](const foundation::ModelLoadOptions& load) {
        return local_models::load_text_encoder(model_name_, settings, load.device);
      },
      fmt::format("embedding model '{}'", model_name_));
  load_failed_ = !model_;
}

const local_models::TextEncoder& SentenceTransformerEmbedding::require_model() const {
  if (model_) return *model_;
  if (load_failed_) {
    throw RuntimeError(fmt::format(
        "the local model runtime is available, but the embedding model '{}' could not be "
        "loaded: see the logged cause (commonly a missing or incomplete model folder, a damaged "
        "model file, or too little memory). Semantic embeddings are unavailable; fix the load or "
        "configure a different embedder rather than searching without them.",
        model_name_));
  }
  throw RuntimeError(
      "SentenceTransformerEmbedding needs the local model runtime, which this build of korvel "
      "does not include: install libtorch (libtorch-dev) and rebuild with KORVEL_WITH_TORCH=ON, "
      "or configure a different embedder.");
}

async::Task<std::vector<double>> SentenceTransformerEmbedding::embed(std::string text) {
  require_model();
  std::vector<std::string> one{std::move(text)};
  auto model = model_;
  auto rows = co_await async::to_thread(
      [model, one = std::move(one)] { return encode_on_worker(model, one); });
  if (rows.size() != 1) throw RuntimeError("the embedding model gave no vector for the text");
  co_return std::move(rows.front());
}

async::Task<std::vector<std::vector<double>>> SentenceTransformerEmbedding::batch(
    std::vector<std::string> texts) {
  if (texts.empty()) co_return std::vector<std::vector<double>>{};
  require_model();
  auto model = model_;
  co_return co_await async::to_thread(
      [model, texts = std::move(texts)] { return encode_on_worker(model, texts); });
}

std::int64_t SentenceTransformerEmbedding::dimensions() const {
  return dimensions_ ? *dimensions_ : require_model().dimension();
}

}  // namespace korvel::embedding
