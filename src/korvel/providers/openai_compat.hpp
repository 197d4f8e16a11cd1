// `OpenAICompatibleProvider`: any chat-completions-style HTTP JSON API, with the presets
// `OllamaProvider` (a model server on the local host, no key needed) and `OpenRouterProvider` (a
// model-routing service).
//
// Requests go to "<base_url>/chat/completions" and "<base_url>/embeddings" with the key as a
// bearer token (no authorization header for an empty key). Overload statuses (429, 500, 502,
// 503, 504) are retried with waits of 1, 2, 4... seconds on the loop; a stream is never retried.
// `embed` and `embed_many` need an `embedding_model`.
//
//   OpenAICompatibleProvider model({.api_key = key, .embedding_model = "text-embedding-3-small"});
//   std::vector<Embedding> vectors = co_await model.embed_many({"a", "b"});
//   OllamaProvider local;   // http://localhost:11434/v1, model "llama3.1"
#pragma once

#include <boost/describe/class.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/host/validated.hpp"
#include "korvel/providers/base.hpp"
#include "korvel/providers/internal/vendor_fwd.hpp"

namespace korvel::providers {

struct OpenAICompatibleOptions {
  std::string api_key{};
  std::string model = "gpt-4o-mini";
  // Absent or empty: the class's DEFAULT_BASE_URL.
  std::optional<std::string> base_url{};
  double timeout = 60.0;
  int max_retries = 3;
  // Absent or empty: embedding is refused.
  std::optional<std::string> embedding_model{};

  static constexpr std::string_view secret_fields[] = {"api_key"};
  static constexpr host::FieldRule field_rules[] = {{.field = "api_key", .required = true}};
  bool operator==(const OpenAICompatibleOptions&) const = default;
};
BOOST_DESCRIBE_STRUCT(OpenAICompatibleOptions, (),
                      (api_key, model, base_url, timeout, max_retries, embedding_model))

// The local-server preset's options: no key needed, another default model.
struct OllamaOptions {
  std::string api_key{};
  std::string model = "llama3.1";
  std::optional<std::string> base_url{};
  double timeout = 60.0;
  int max_retries = 3;
  std::optional<std::string> embedding_model{};

  static constexpr std::string_view secret_fields[] = {"api_key"};
  bool operator==(const OllamaOptions&) const = default;
};
BOOST_DESCRIBE_STRUCT(OllamaOptions, (),
                      (api_key, model, base_url, timeout, max_retries, embedding_model))

class OpenAICompatibleProvider : public LLMProvider {
 public:
  static constexpr std::string_view DEFAULT_BASE_URL = "https://api.openai.com/v1";

  // Raises ValueError for `max_retries` below 1 and for a key that would go over plain http to a
  // host other than the loopback interface.
  explicit OpenAICompatibleProvider(
      OpenAICompatibleOptions options,
      std::shared_ptr<infrastructure::http::HttpClient> client = nullptr);
  ~OpenAICompatibleProvider() override;

  static std::shared_ptr<LLMProvider> from_options(const Value& options);

  // One vector per text, from one request, in the order of the texts.
  async::Task<std::vector<Embedding>> embed_many(std::vector<std::string> texts);

  const std::string& base_url() const noexcept { return base_url_; }
  const std::string& model() const noexcept { return options_.model; }

 protected:
  // For presets: `default_base_url` stands in for an absent or empty `base_url`.
  OpenAICompatibleProvider(OpenAICompatibleOptions options, std::string_view default_base_url,
                           std::shared_ptr<infrastructure::http::HttpClient> client);

  async::Task<std::string> do_complete(std::string prompt, CompleteOptions options) override;
  async::Generator<std::string> do_stream(std::string prompt, StreamOptions options) override;
  async::Task<Embedding> do_embed(std::string text) override;
  async::Task<std::string> do_conversation(MessageList messages,
                                           ConversationOptions options) override;
  async::Task<ProviderResponse> do_chat(MessageList messages, ChatParameters parameters,
                                        ChatOptions options) override;

 private:
  async::Task<Value> post(std::string path, Value payload) const;

  OpenAICompatibleOptions options_;
  std::string base_url_;
  std::shared_ptr<internal::VendorTransport> transport_;
};

class OllamaProvider : public OpenAICompatibleProvider {
 public:
  static constexpr std::string_view DEFAULT_BASE_URL = "http://localhost:11434/v1";

  explicit OllamaProvider(OllamaOptions options = {},
                          std::shared_ptr<infrastructure::http::HttpClient> client = nullptr);

  static std::shared_ptr<LLMProvider> from_options(const Value& options);
};

class OpenRouterProvider : public OpenAICompatibleProvider {
 public:
  static constexpr std::string_view DEFAULT_BASE_URL = "https://openrouter.ai/api/v1";

  explicit OpenRouterProvider(OpenAICompatibleOptions options,
                              std::shared_ptr<infrastructure::http::HttpClient> client = nullptr);

  static std::shared_ptr<LLMProvider> from_options(const Value& options);
};

}  // namespace korvel::providers
