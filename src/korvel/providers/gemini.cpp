#include "korvel/providers/gemini.hpp"

#include <algorithm>

#include "korvel/host/errors.hpp"
#include "korvel/host/text.hpp"
#include "korvel/infrastructure/http/errors.hpp"
#include "korvel/providers/internal/gemini_protocol.hpp"
#include "korvel/providers/internal/protocol_common.hpp"
#include "korvel/providers/internal/vendor_transport.hpp"

namespace korvel::providers {

namespace {

void check(const GeminiOptions& options) {
  if (options.timeout_retries < 1) throw ValueError("timeout_retries must be at least 1");
  if (options.max_retries < 1) throw ValueError("max_retries must be at least 1");
  if (options.retry_waits) {
    for (double wait : *options.retry_waits) {
      if (wait < 0) throw ValueError("retry_waits must not contain a negative wait");
    }
  }
}

internal::http::Headers headers(const GeminiOptions& options) {
  return {{"Content-Type", "application/json"}, {"x-goog-api-key", options.api_key}};
}

double wait_after(const std::optional<std::vector<double>>& waits, int attempt) {
  if (!waits) return static_cast<double>(std::int64_t{1} << attempt);
  return (*waits)[std::min<size_t>(attempt, waits->size() - 1)];
}

std::optional<std::string> event_text(const Value& event) {
  return internal::gemini::event_text(event);
}

}  // namespace

GeminiProvider::GeminiProvider(GeminiOptions options,
                               std::shared_ptr<infrastructure::http::HttpClient> client)
    : options_(std::move(options)),
      base_url_(internal::without_trailing_slashes(options_.base_url && !options_.base_url->empty()
                                                       ? *options_.base_url
                                                       : std::string(BASE_URL))) {
  check(options_);
  if (options_.retry_waits && options_.retry_waits->empty()) options_.retry_waits.reset();
  internal::check_key_transport(base_url_, options_.api_key);
  transport_ = std::make_shared<internal::VendorTransport>(
      logging::get_named_logger("korvel.providers.gemini"), options_.timeout,
      internal::RetrySettings{.attempts = options_.max_retries,
                              .retryable_statuses = {429, 500, 502, 503, 504},
                              .warning = "Gemini HTTP %d on attempt %d/%d, retrying in %.1fs",
                              .backoff = [waits = options_.retry_waits](int attempt) -> Value {
                                return wait_after(waits, attempt);
                              }},
      std::move(client));
}

GeminiProvider::~GeminiProvider() = default;

std::shared_ptr<LLMProvider> GeminiProvider::from_options(const Value& options) {
  return std::make_shared<GeminiProvider>(
      host::validate<GeminiOptions>(options.is_null() ? Value::object() : options));
}

double GeminiProvider::backoff(int attempt) const {
  return wait_after(options_.retry_waits, attempt);
}

std::string GeminiProvider::address(const Value& options, std::string_view method) const {
  return base_url_ + "/models/" +
         internal::percent_encode_segment(internal::call_model(options, options_.model)) + ":" +
         std::string(method);
}

async::Task<Value> GeminiProvider::generate(std::string url, Value body) const {
  infrastructure::http::HttpRequest request =
      transport_->json_post(std::move(url), headers(options_), body);
  for (int attempt = 0;; ++attempt) {
    try {
      co_return co_await transport_->send_json(request);
    } catch (const infrastructure::http::HttpTimeoutError& e) {
      if (attempt >= options_.timeout_retries - 1 || !e.retryable()) throw;
      transport_->logger()->warning(
          host::percent_format("Gemini socket timeout on attempt %d/%d, retrying",
                               {attempt + 1, options_.timeout_retries}));
    }
  }
}

async::Task<std::string> GeminiProvider::do_complete(std::string prompt, CompleteOptions options) {
  Value body = internal::gemini::request_body(internal::gemini::prompt_contents(prompt),
                                              internal::gemini::generation_config(options.map()),
                                              nullptr, nullptr);
  Value answer = co_await generate(address(options.map(), "generateContent"), std::move(body));
  co_return internal::gemini::answer_text(answer);
}

async::Task<std::string> GeminiProvider::do_conversation(MessageList messages,
                                                         ConversationOptions options) {
  Value body = internal::gemini::request_body(internal::gemini::conversation_contents(messages),
                                              internal::gemini::generation_config(options.map()),
                                              nullptr, nullptr);
  Value answer = co_await generate(address(options.map(), "generateContent"), std::move(body));
  co_return internal::gemini::answer_text(answer);
}

async::Task<ProviderResponse> GeminiProvider::do_chat(MessageList messages,
                                                      ChatParameters parameters,
                                                      ChatOptions options) {
  internal::gemini::ChatRequest request =
      internal::gemini::chat_request(messages, parameters, options.map());
  Value body = internal::gemini::request_body(request.contents, request.generation_config,
                                              request.tools, request.tool_config);
  Value answer = co_await generate(address(options.map(), "generateContent"), std::move(body));
  co_return internal::gemini::chat_response(std::move(answer));
}

async::Task<Embedding> GeminiProvider::do_embed(std::string) {
  throw NotImplementedError(
      "Use korvel.embedding.EmbeddingProvider for embeddings. GeminiProvider only handles chat "
      "completion.");
  co_return Embedding{};
}

async::Generator<std::string> GeminiProvider::do_stream(std::string prompt, StreamOptions options) {
  std::shared_ptr<internal::VendorTransport> transport = transport_;
  Value body = internal::gemini::request_body(internal::gemini::prompt_contents(prompt),
                                              internal::gemini::generation_config(options.map()),
                                              nullptr, nullptr);
  async::Generator<std::string> texts = transport->stream_texts(
      transport->json_post(address(options.map(), "streamGenerateContent?alt=sse"),
                           headers(options_), body),
      /*retry_opening=*/true, /*done_marker=*/false, event_text, internal::gemini::answer_text,
      /*array_events=*/true);
  while (std::optional<std::string> text = co_await texts.next()) co_yield std::move(*text);
}

}  // namespace korvel::providers
