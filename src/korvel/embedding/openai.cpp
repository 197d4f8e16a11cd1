#include "korvel/embedding/openai.hpp"

#include "korvel/embedding/internal/vector_count.hpp"
#include "korvel/providers/openai_compat.hpp"

namespace korvel::embedding {

OpenAIEmbedding::OpenAIEmbedding(OpenAIEmbeddingOptions options)
    : dimensions_(options.dimensions), embed_fn_(std::move(options.embed_fn)) {
  if (embed_fn_) return;  // the function serves everything; no provider is used
  provider_ = options.provider
                  ? std::move(options.provider)
                  : std::make_shared<providers::OpenAICompatibleProvider>(
                        providers::OpenAICompatibleOptions{.api_key = options.api_key,
                                                           .base_url = options.base_url,
                                                           .embedding_model = options.model});
  embed_many_ = dynamic_cast<providers::OpenAICompatibleProvider*>(provider_.get());
}

async::Task<std::vector<double>> OpenAIEmbedding::embed(std::string text) {
  if (embed_fn_) return embed_fn_(std::move(text));
  return provider_->embed(std::move(text));
}

async::Task<std::vector<std::vector<double>>> OpenAIEmbedding::batch(
    std::vector<std::string> texts) {
  std::vector<std::vector<double>> vectors;
  if (texts.empty()) co_return vectors;
  if (embed_many_ != nullptr) {
    const std::size_t expected = texts.size();
    vectors = co_await embed_many_->embed_many(std::move(texts));
    internal::check_vector_count(expected, vectors.size());
    co_return vectors;
  }
  vectors.reserve(texts.size());
  for (std::string& text : texts) {
    std::vector<double> vector = co_await embed(std::move(text));
    vectors.push_back(std::move(vector));
  }
  co_return vectors;
}

}  // namespace korvel::embedding
