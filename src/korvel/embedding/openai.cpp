#include "korvel/embedding/openai.hpp"

#include "korvel/embedding/internal/vector_count.hpp"
#include "korvel/host/errors.hpp"

namespace korvel::embedding {

OpenAIEmbedding::OpenAIEmbedding(OpenAIEmbeddingOptions options)
    : dimensions_(options.dimensions),
      embed_fn_(std::move(options.embed_fn)),
      embed_many_fn_(std::move(options.embed_many_fn)) {
  if (!embed_fn_)
    throw ValueError("OpenAIEmbedding needs an embed_fn to reach an embeddings endpoint");
}

async::Task<std::vector<double>> OpenAIEmbedding::embed(std::string text) {
  return embed_fn_(std::move(text));
}

async::Task<std::vector<std::vector<double>>> OpenAIEmbedding::batch(
    std::vector<std::string> texts) {
  std::vector<std::vector<double>> vectors;
  if (texts.empty()) co_return vectors;
  if (embed_many_fn_) {
    const std::size_t expected = texts.size();
    vectors = co_await embed_many_fn_(std::move(texts));
    internal::check_vector_count(expected, vectors.size());
    co_return vectors;
  }
  vectors.reserve(texts.size());
  for (std::string& text : texts) {
    std::vector<double> vector = co_await embed_fn_(std::move(text));
    vectors.push_back(std::move(vector));
  }
  co_return vectors;
}

}  // namespace korvel::embedding
