#include "korvel/providers/openai_compat.hpp"

#include "korvel/host/errors.hpp"
#include "korvel/providers/internal/openai_protocol.hpp"
#include "korvel/providers/internal/vendor_transport.hpp"

namespace korvel::providers {

namespace {

internal::http::Headers headers(const std::string& api_key) {
  internal::http::Headers out{{"Content-Type", "application/json"}};
  if (!api_key.empty()) out.add("Authorization", "Bearer " + api_key);
  return out;
}

Value options_map(const Value& options) { return options.is_null() ? Value::object() : options; }

bool has_embedding_model(const OpenAICompatibleOptions& options) {
  return options.embedding_model && !options.embedding_model->empty();
}

}  // namespace

OpenAICompatibleProvider::OpenAICompatibleProvider(
    OpenAICompatibleOptions options, std::shared_ptr<infrastructure::http::HttpClient> client)
    : OpenAICompatibleProvider(std::move(options), DEFAULT_BASE_URL, std::move(client)) {}

OpenAICompatibleProvider::OpenAICompatibleProvider(
    OpenAICompatibleOptions options, std::string_view default_base_url,
    std::shared_ptr<infrastructure::http::HttpClient> client)
    : options_(std::move(options)),
      base_url_(internal::without_trailing_slashes(options_.base_url && !options_.base_url->empty()
                                                       ? *options_.base_url
                                                       : std::string(default_base_url))) {
  internal::check_attempts(options_.max_retries);
  internal::check_key_transport(base_url_, options_.api_key);
  transport_ = std::make_shared<internal::VendorTransport>(
      logging::get_named_logger("korvel.providers.openai_compat"), options_.timeout,
      internal::RetrySettings{
          .attempts = options_.max_retries,
          .retryable_statuses = {429, 500, 502, 503, 504},
          .warning = "OpenAI-compatible HTTP %d on attempt %d/%d, retrying in %ds",
          .backoff = [](int attempt) { return Value(std::int64_t{1} << attempt); }},
      std::move(client));
}

OpenAICompatibleProvider::~OpenAICompatibleProvider() = default;

std::shared_ptr<LLMProvider> OpenAICompatibleProvider::from_options(const Value& options) {
  return std::make_shared<OpenAICompatibleProvider>(
      host::validate<OpenAICompatibleOptions>(options_map(options)));
}

async::Task<Value> OpenAICompatibleProvider::post(std::string path, Value payload) const {
  return transport_->send_json(
      transport_->json_post(base_url_ + path, headers(options_.api_key), payload));
}

async::Task<std::string> OpenAICompatibleProvider::do_complete(std::string prompt,
                                                               CompleteOptions options) {
  return conversation(std::vector<core::Message>{{.role = "user", .content = std::move(prompt)}},
                      ConversationOptions(options.map()));
}

async::Task<std::string> OpenAICompatibleProvider::do_conversation(MessageList messages,
                                                                   ConversationOptions options) {
  Value answer = co_await post("/chat/completions", internal::openai::conversation_payload(
                                                        messages, options.map(), options_.model));
  co_return internal::openai::answer_text(answer);
}

async::Task<ProviderResponse> OpenAICompatibleProvider::do_chat(MessageList messages,
                                                                ChatParameters parameters,
                                                                ChatOptions options) {
  Value answer = co_await post(
      "/chat/completions",
      internal::openai::chat_payload(messages, parameters, options.map(), options_.model));
  co_return internal::openai::chat_response(std::move(answer));
}

async::Generator<std::string> OpenAICompatibleProvider::do_stream(std::string prompt,
                                                                  StreamOptions options) {
  std::shared_ptr<internal::VendorTransport> transport = transport_;
  Value payload = internal::openai::stream_payload(prompt, options.map(), options_.model);
  async::Generator<std::string> texts = transport->stream_texts(
      transport->json_post(base_url_ + "/chat/completions", headers(options_.api_key), payload),
      /*retry_opening=*/false, /*done_marker=*/true, internal::openai::chunk_text,
      internal::openai::answer_text);
  while (std::optional<std::string> text = co_await texts.next()) co_yield std::move(*text);
}

async::Task<Embedding> OpenAICompatibleProvider::do_embed(std::string text) {
  if (!has_embedding_model(options_)) {
    throw NotImplementedError(
        "Pass embedding_model=... to OpenAICompatibleProvider to enable embed() (e.g. "
        "'text-embedding-3-small'), or use korvel.embedding.EmbeddingProvider.");
  }
  Value reply =
      co_await post("/embeddings", {{"model", *options_.embedding_model}, {"input", text}});
  co_return internal::openai::first_embedding(reply);
}

async::Task<std::vector<Embedding>> OpenAICompatibleProvider::embed_many(
    std::vector<std::string> texts) {
  if (!has_embedding_model(options_)) {
    throw NotImplementedError(
        "Pass embedding_model=... to OpenAICompatibleProvider to enable embed_many() (e.g. "
        "'text-embedding-3-small'), or use korvel.embedding.EmbeddingProvider.");
  }
  if (texts.empty()) co_return std::vector<Embedding>{};
  Value reply =
      co_await post("/embeddings", {{"model", *options_.embedding_model}, {"input", texts}});
  co_return internal::openai::embeddings(reply, texts.size());
}

OllamaProvider::OllamaProvider(OllamaOptions options,
                               std::shared_ptr<infrastructure::http::HttpClient> client)
    : OpenAICompatibleProvider({.api_key = std::move(options.api_key),
                                .model = std::move(options.model),
                                .base_url = std::move(options.base_url),
                                .timeout = options.timeout,
                                .max_retries = options.max_retries,
                                .embedding_model = std::move(options.embedding_model)},
                               DEFAULT_BASE_URL, std::move(client)) {}

std::shared_ptr<LLMProvider> OllamaProvider::from_options(const Value& options) {
  return std::make_shared<OllamaProvider>(host::validate<OllamaOptions>(options_map(options)));
}

OpenRouterProvider::OpenRouterProvider(OpenAICompatibleOptions options,
                                       std::shared_ptr<infrastructure::http::HttpClient> client)
    : OpenAICompatibleProvider(std::move(options), DEFAULT_BASE_URL, std::move(client)) {}

std::shared_ptr<LLMProvider> OpenRouterProvider::from_options(const Value& options) {
  return std::make_shared<OpenRouterProvider>(
      host::validate<OpenAICompatibleOptions>(options_map(options)));
}

}  // namespace korvel::providers
