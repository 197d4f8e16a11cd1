// An embedder that delegates every call to an asynchronous embedding function.
//
// It performs no HTTP of its own: the host injects the function that reaches an embeddings
// endpoint (or anything else that turns one text into a vector), optionally with a batch
// function for whole lists. Vectors come back as the functions return them; `dimensions` is the
// configured length, never compared with them.
//
//   OpenAIEmbedding embedder({.embed_fn = [client](std::string text) {
//     return call_embeddings_endpoint(client, std::move(text));   // a free coroutine
//   }});
//   std::vector<double> v = co_await embedder.embed("likes tea");
//   auto vectors = co_await embedder.batch({"a", "b"});   // one call per text, in order
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "korvel/embedding/base.hpp"

namespace korvel::embedding {

// One text in, its vector out.
using EmbedCallable = std::function<async::Task<std::vector<double>>(std::string)>;
// A whole list in, one vector per text out.
using EmbedManyCallable =
    std::function<async::Task<std::vector<std::vector<double>>>(std::vector<std::string>)>;

struct OpenAIEmbeddingOptions {
  std::int64_t dimensions = 1536;
  // Serves `embed`, and `batch` text by text when there is no `embed_many_fn`. Required.
  EmbedCallable embed_fn{};
  // Serves `batch` in one call; its reply must hold one vector per text.
  EmbedManyCallable embed_many_fn{};
};

class OpenAIEmbedding : public EmbeddingProvider {
 public:
  // Raises ValueError when `embed_fn` is empty.
  explicit OpenAIEmbedding(OpenAIEmbeddingOptions options);

  // The function's vector for `text`; its failures pass through.
  async::Task<std::vector<double>> embed(std::string text) override;
  // Empty input: an empty list, nothing called. Otherwise one `embed_many_fn` call (ValueError
  // "embedding response length mismatch: expected N vectors, got M" when the counts differ), or
  // `embed_fn` once per text, each awaited before the next; the first failure ends the call.
  async::Task<std::vector<std::vector<double>>> batch(std::vector<std::string> texts) override;
  std::int64_t dimensions() const override { return dimensions_; }

 private:
  std::int64_t dimensions_;
  EmbedCallable embed_fn_;
  EmbedManyCallable embed_many_fn_;
};

}  // namespace korvel::embedding
