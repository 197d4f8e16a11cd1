// `GeminiProvider`: the generateContent-style vendor API over HTTP JSON.
//
// Requests go to "<base_url>/models/<model>:generateContent" (the model percent-encoded), the key
// in the "x-goog-api-key" header and never in the URL. Overload statuses (429, 500, 502, 503,
// 504) are retried after `retry_waits` (default 1, 2, 4... seconds) on the loop; a one-shot call
// that times out is repeated up to `timeout_retries` attempts in all. `stream` reads the text of
// each server-sent event. Thought-signatures of tool calls travel in the calls' `extras` and go
// back on the next turn. There is no embeddings endpoint here: `embed` refuses.
//
//   GeminiProvider model({.api_key = key, .retry_waits = std::vector<double>{0.5, 2.0}});
//   ProviderResponse answer = co_await model.chat(messages, {.response_format = schema});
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

struct GeminiOptions {
  std::string api_key{};
  std::string model = "gemini-2.0-flash";
  double timeout = 60.0;
  int timeout_retries = 1;
  int max_retries = 3;
  std::optional<std::vector<double>> retry_waits{};
  // Absent or empty: GeminiProvider::BASE_URL.
  std::optional<std::string> base_url{};

  static constexpr std::string_view secret_fields[] = {"api_key"};
  static constexpr host::FieldRule field_rules[] = {{.field = "api_key", .required = true}};
  bool operator==(const GeminiOptions&) const = default;
};
BOOST_DESCRIBE_STRUCT(GeminiOptions, (),
                      (api_key, model, timeout, timeout_retries, max_retries, retry_waits,
                       base_url))

class GeminiProvider : public LLMProvider {
 public:
  static constexpr std::string_view BASE_URL = "https://generativelanguage.googleapis.com/v1beta";

  // Raises ValueError "timeout_retries must be at least 1", "max_retries must be at least 1" or
  // "retry_waits must not contain a negative wait" (checked in this order), and for a key that
  // would go over plain http to a host other than the loopback interface.
  explicit GeminiProvider(GeminiOptions options,
                          std::shared_ptr<infrastructure::http::HttpClient> client = nullptr);
  ~GeminiProvider() override;

  static std::shared_ptr<LLMProvider> from_options(const Value& options);

  // The wait after the 0-based overload `attempt`, in seconds.
  double backoff(int attempt) const;

 protected:
  async::Task<std::string> do_complete(std::string prompt, CompleteOptions options) override;
  async::Generator<std::string> do_stream(std::string prompt, StreamOptions options) override;
  async::Task<Embedding> do_embed(std::string text) override;
  async::Task<std::string> do_conversation(MessageList messages,
                                           ConversationOptions options) override;
  async::Task<ProviderResponse> do_chat(MessageList messages, ChatParameters parameters,
                                        ChatOptions options) override;

 private:
  std::string address(const Value& options, std::string_view method) const;
  // One generateContent exchange, repeated while its attempts time out.
  async::Task<Value> generate(std::string url, Value body) const;

  GeminiOptions options_;
  std::string base_url_;
  std::shared_ptr<internal::VendorTransport> transport_;
};

}  // namespace korvel::providers
