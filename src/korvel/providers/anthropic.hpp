// `AnthropicProvider`: the Messages-style vendor API over HTTP JSON.
//
// `complete`, `conversation` and `chat` post one request to "<base_url>/messages" with the key in
// "x-api-key"; overload statuses (429, 500, 502, 503, 504, 529) are retried with waits of 1, 2,
// 4... seconds on the loop, other error statuses raise http::HttpStatusError with the vendor's
// reply. `stream` reads the answer's text deltas as server-sent events. `timeout` (seconds)
// bounds connecting and each wait for data, so a long healthy stream is never cut and a stalled
// one fails. There is no embeddings endpoint: `embed` refuses.
//
//   AnthropicProvider model({.api_key = key, .model = "claude-opus-4-8"});
//   ProviderResponse answer = co_await model.chat(messages, {.tools = tools});
#pragma once

#include <boost/describe/class.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "korvel/host/validated.hpp"
#include "korvel/providers/base.hpp"
#include "korvel/providers/internal/vendor_fwd.hpp"

namespace korvel::providers {

struct AnthropicOptions {
  std::string api_key{};
  std::string model = "claude-opus-4-8";
  // Absent or empty: AnthropicProvider::BASE_URL.
  std::optional<std::string> base_url{};
  double timeout = 60.0;
  int max_retries = 3;
  std::int64_t max_tokens = 4096;
  std::string api_version = "2023-06-01";

  static constexpr std::string_view secret_fields[] = {"api_key"};
  static constexpr host::FieldRule field_rules[] = {{.field = "api_key", .required = true}};
  bool operator==(const AnthropicOptions&) const = default;
};
BOOST_DESCRIBE_STRUCT(AnthropicOptions, (),
                      (api_key, model, base_url, timeout, max_retries, max_tokens, api_version))

class AnthropicProvider : public LLMProvider {
 public:
  static constexpr std::string_view BASE_URL = "https://api.anthropic.com/v1";

  // Raises ValueError for `max_retries` below 1 and for a key that would go over plain http to a
  // host other than the loopback interface. `client` is shared when given.
  explicit AnthropicProvider(AnthropicOptions options,
                             std::shared_ptr<infrastructure::http::HttpClient> client = nullptr);
  ~AnthropicProvider() override;

  // Built from named options; unknown or missing required ones raise ValidationError.
  static std::shared_ptr<LLMProvider> from_options(const Value& options);

  const std::string& base_url() const noexcept { return base_url_; }

 protected:
  async::Task<std::string> do_complete(std::string prompt, CompleteOptions options) override;
  async::Generator<std::string> do_stream(std::string prompt, StreamOptions options) override;
  async::Task<Embedding> do_embed(std::string text) override;
  async::Task<std::string> do_conversation(MessageList messages,
                                           ConversationOptions options) override;
  async::Task<ProviderResponse> do_chat(MessageList messages, ChatParameters parameters,
                                        ChatOptions options) override;

 private:
  Value payload(const MessageList& messages, const ChatParameters& parameters,
                const Value& options) const;
  async::Task<Value> post(Value payload) const;

  AnthropicOptions options_;
  std::string base_url_;
  std::shared_ptr<internal::VendorTransport> transport_;
};

}  // namespace korvel::providers
