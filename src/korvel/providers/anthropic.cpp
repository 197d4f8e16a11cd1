#include "korvel/providers/anthropic.hpp"

#include "korvel/host/errors.hpp"
#include "korvel/providers/internal/anthropic_protocol.hpp"
#include "korvel/providers/internal/vendor_transport.hpp"

namespace korvel::providers {

namespace {

internal::http::Headers headers(const AnthropicOptions& options) {
  return {{"content-type", "application/json"},
          {"x-api-key", options.api_key},
          {"anthropic-version", options.api_version}};
}

}  // namespace

AnthropicProvider::AnthropicProvider(AnthropicOptions options,
                                     std::shared_ptr<infrastructure::http::HttpClient> client)
    : options_(std::move(options)),
      base_url_(internal::without_trailing_slashes(options_.base_url && !options_.base_url->empty()
                                                       ? *options_.base_url
                                                       : std::string(BASE_URL))) {
  internal::check_attempts(options_.max_retries);
  internal::check_key_transport(base_url_, options_.api_key);
  transport_ = std::make_shared<internal::VendorTransport>(
      logging::get_named_logger("korvel.providers.anthropic"), options_.timeout,
      internal::RetrySettings{
          .attempts = options_.max_retries,
          .retryable_statuses = {429, 500, 502, 503, 504, 529},
          .warning = "Anthropic HTTP %d on attempt %d/%d, retrying in %ds",
          .backoff = [](int attempt) { return Value(std::int64_t{1} << attempt); }},
      std::move(client));
}

AnthropicProvider::~AnthropicProvider() = default;

std::shared_ptr<LLMProvider> AnthropicProvider::from_options(const Value& options) {
  return std::make_shared<AnthropicProvider>(
      host::validate<AnthropicOptions>(options.is_null() ? Value::object() : options));
}

Value AnthropicProvider::payload(const MessageList& messages, const ChatParameters& parameters,
                                 const Value& options) const {
  return internal::anthropic::build_payload(messages, parameters, options, options_.model,
                                            options_.max_tokens);
}

async::Task<Value> AnthropicProvider::post(Value payload) const {
  return transport_->send_json(
      transport_->json_post(base_url_ + "/messages", headers(options_), payload));
}

async::Task<std::string> AnthropicProvider::do_complete(std::string prompt,
                                                        CompleteOptions options) {
  return conversation(std::vector<core::Message>{{.role = "user", .content = std::move(prompt)}},
                      ConversationOptions(options.map()));
}

async::Task<std::string> AnthropicProvider::do_conversation(MessageList messages,
                                                            ConversationOptions options) {
  Value answer = co_await post(payload(messages, {}, options.map()));
  co_return internal::anthropic::answer_text(answer);
}

async::Task<ProviderResponse> AnthropicProvider::do_chat(MessageList messages,
                                                         ChatParameters parameters,
                                                         ChatOptions options) {
  Value answer = co_await post(payload(messages, parameters, options.map()));
  co_return internal::anthropic::chat_response(std::move(answer));
}

async::Task<Embedding> AnthropicProvider::do_embed(std::string) {
  throw NotImplementedError(
      "Anthropic has no embeddings API; use korvel.embedding.EmbeddingProvider for embed().");
  co_return Embedding{};
}

async::Generator<std::string> AnthropicProvider::do_stream(std::string prompt,
                                                           StreamOptions options) {
  // The transport outlives the provider for as long as the stream runs.
  std::shared_ptr<internal::VendorTransport> transport = transport_;
  Value body =
      payload({core::Message{.role = "user", .content = std::move(prompt)}}, {}, options.map());
  body["stream"] = true;
  async::Generator<std::string> texts = transport->stream_texts(
      transport->json_post(base_url_ + "/messages", headers(options_), body),
      /*retry_opening=*/true, /*done_marker=*/false, internal::anthropic::event_text,
      internal::anthropic::answer_text);
  while (std::optional<std::string> text = co_await texts.next()) co_yield std::move(*text);
}

}  // namespace korvel::providers
