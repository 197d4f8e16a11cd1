#include "korvel/embedding/gemini.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "korvel/async/sleep.hpp"
#include "korvel/embedding/internal/vector_count.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/json.hpp"
#include "korvel/host/record.hpp"
#include "korvel/infrastructure/http/client.hpp"
#include "korvel/infrastructure/http/json_answer.hpp"

namespace korvel::embedding {

namespace http = infrastructure::http;

namespace {

constexpr std::array<int, 6> RETRYABLE_STATUS{429, 500, 502, 503, 504, 529};

bool retryable(int status) {
  return std::find(RETRYABLE_STATUS.begin(), RETRYABLE_STATUS.end(), status) !=
         RETRYABLE_STATUS.end();
}

// A connection failure or time-out before the request reached the vendor, the one failure sent
// again: the vendor had every request that got further (it may be slow, or its answer broken),
// and a refusal of the client's own would come again.
bool undelivered(const http::HttpError& error) {
  return !error.may_have_been_delivered() &&
         (dynamic_cast<const http::HttpConnectionError*>(&error) != nullptr ||
          dynamic_cast<const http::HttpTimeoutError*>(&error) != nullptr);
}

std::vector<double> values_of(const Value& holder) {
  return host::from_value<std::vector<double>>(host::at_key(holder, "values"));
}

}  // namespace

GeminiEmbedding::GeminiEmbedding(GeminiEmbeddingOptions options)
    : options_(std::move(options)),
      base_url_(options_.base_url ? *options_.base_url : std::string(BASE_URL)) {}

Value GeminiEmbedding::content_request(const std::string& text) const {
  return Value{{"model", "models/" + options_.model},
               {"content", {{"parts", Value::array({Value{{"text", text}}})}}}};
}

async::Task<std::vector<double>> GeminiEmbedding::embed(std::string text) {
  const Value reply = co_await post(":embedContent", json_dumps(content_request(text)));
  co_return values_of(host::at_key(reply, "embedding"));
}

async::Task<std::vector<std::vector<double>>> GeminiEmbedding::batch(
    std::vector<std::string> texts) {
  std::vector<std::vector<double>> vectors;
  if (texts.empty()) co_return vectors;
  Value requests = Value::array();
  for (const std::string& text : texts) requests.push_back(content_request(text));
  const Value reply =
      co_await post(":batchEmbedContents", json_dumps(Value{{"requests", std::move(requests)}}));
  const Value& embeddings = host::at_key(reply, "embeddings");
  if (!embeddings.is_array()) {
    throw TypeError(fmt::format("embeddings must be a list, got {}", host::type_name(embeddings)));
  }
  internal::check_vector_count(texts.size(), embeddings.size());
  vectors.reserve(embeddings.size());
  for (const Value& embedding : embeddings) vectors.push_back(values_of(embedding));
  co_return vectors;
}

async::Task<Value> GeminiEmbedding::post(std::string method, std::string body) const {
  if (options_.max_retries < 0) throw RuntimeError("unreachable");
  const http::HttpRequest request{
      .method = "POST",
      .url = base_url_ + "/models/" + options_.model + method,
      .headers = {{"Content-Type", "application/json"}, {"x-goog-api-key", options_.api_key}},
      .body = std::move(body),
      .timeout_ms = options_.timeout_ms,
      .read_timeout_ms = options_.timeout_ms,
      .max_response_bytes = options_.max_response_bytes,
      .retry_safe = true,
  };
  const http::HttpClient client;
  for (std::int64_t attempt = 0;; ++attempt) {
    const bool last = attempt == options_.max_retries;
    try {
      http::HttpResponse response = co_await client.request(request);
      if (response.status < 400) co_return http::json_answer(response.body, response.retry_safe);
      if (last || !retryable(response.status)) http::raise_for_status(response);
    } catch (const http::HttpError& e) {
      if (last || !undelivered(e)) throw;
    }
    co_await async::sleep(options_.backoff_base_ms * std::pow(2.0, static_cast<double>(attempt)));
  }
}

}  // namespace korvel::embedding
