// An embedder on an OpenAI-style embeddings endpoint, with no HTTP of its own.
//
// Every call goes to one source, chosen at construction in this order: an injected asynchronous
// function; a given provider (its `embed`, and for a chat-completions provider its `embed_many`
// for whole lists); or a chat-completions provider it creates from `api_key`, `base_url` and
// `model`. Vectors come back as the source returns them; `dimensions` is the configured length,
// never compared with them.
//
//   OpenAIEmbedding embedder({.api_key = key});            // creates the provider
//   std::vector<double> v = co_await embedder.embed("likes tea");
//   OpenAIEmbedding shared({.provider = existing_provider});
//   auto client = connect_endpoint();                      // the host's own client
//   OpenAIEmbedding injected({.embed_fn = [client](std::string text) {
//     return call_endpoint(client, std::move(text));       // a free coroutine
//   }});
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/embedding/base.hpp"
#include "korvel/providers/base.hpp"

namespace korvel::providers {
class OpenAICompatibleProvider;
}  // namespace korvel::providers

namespace korvel::embedding {

// One text in, its vector out.
using EmbedCallable = std::function<async::Task<std::vector<double>>(std::string)>;

struct OpenAIEmbeddingOptions {
  // Given to the provider the embedder creates (only when neither source below is given).
  std::string api_key{};
  std::string model = "text-embedding-3-small";
  std::int64_t dimensions = 1536;
  std::optional<std::string> base_url{};  // absent: the provider's default
  // An existing provider, used as it is configured.
  std::shared_ptr<providers::LLMProvider> provider{};
  // Used for every text; wins over `provider`.
  EmbedCallable embed_fn{};
};

class OpenAIEmbedding : public EmbeddingProvider {
 public:
  // Raises as the chat-completions provider's constructor does when it creates one (a key over
  // plain http to a host other than loopback).
  explicit OpenAIEmbedding(OpenAIEmbeddingOptions options);

  // The source's vector for `text`; its failures pass through (NotImplementedError from a
  // created provider without a model).
  async::Task<std::vector<double>> embed(std::string text) override;
  // Empty input: an empty list, nothing called. With a chat-completions provider, one
  // `embed_many` call (ValueError "embedding response length mismatch: expected N vectors, got
  // M" when the counts differ); otherwise `embed` once per text, each awaited before the next;
  // the first failure ends the call.
  async::Task<std::vector<std::vector<double>>> batch(std::vector<std::string> texts) override;
  std::int64_t dimensions() const override { return dimensions_; }

 private:
  std::int64_t dimensions_;
  EmbedCallable embed_fn_;
  std::shared_ptr<providers::LLMProvider> provider_;
  providers::OpenAICompatibleProvider* embed_many_ = nullptr;  // provider_, when it has one
};

}  // namespace korvel::embedding
