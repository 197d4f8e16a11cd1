// An embedder on a remote embedContent-style API.
//
// One text goes through the API's embedContent method, a list through batchEmbedContents (all
// texts in one request), both POSTs with JSON bodies on the HTTP client, on the loop. The key
// travels in the "x-goog-api-key" header, never in the URL, so no URL that reaches an error or a
// log line carries it. Overloaded or failing answers (429, 500, 502, 503, 504, 529) and requests
// that never reached the server (a refused connection, a connect time-out) are retried after
// waits of `backoff_base_ms` × 2^attempt; anything else (another status, a read or total
// time-out, a reply that is not JSON or lacks a key) fails at once.
//
//   GeminiEmbedding embedder({.api_key = key});
//   std::vector<double> v = co_await embedder.embed("likes tea");   // 768 values
//   auto vectors = co_await embedder.batch({"a", "b"});
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/embedding/base.hpp"
#include "korvel/host/value.hpp"

namespace korvel::embedding {

struct GeminiEmbeddingOptions {
  std::string api_key{};
  std::string model = "text-embedding-004";
  std::int64_t dimensions = 768;  // reported, never compared with the vendor's vectors
  double timeout_ms = 60'000;     // each request: the whole exchange, and the longest silence
  std::int64_t max_retries = 2;   // attempts after the first
  double backoff_base_ms = 500;   // the first wait; doubled at each further attempt
  // Absent: GeminiEmbedding::BASE_URL.
  std::optional<std::string> base_url{};
  // The largest reply accepted (bytes); a larger one fails with HttpProtocolError.
  std::size_t max_response_bytes = std::size_t{64} << 20;
};

class GeminiEmbedding : public EmbeddingProvider {
 public:
  static constexpr std::string_view BASE_URL = "https://generativelanguage.googleapis.com/v1beta";

  explicit GeminiEmbedding(GeminiEmbeddingOptions options);

  // The vendor's vector for `text` ("embedding" -> "values"). Raises the HTTP client's
  // HttpStatusError, HttpConnectionError or HttpTimeoutError once retries are spent (or at once
  // when not retried), ValueError for a reply that is not JSON, KeyError for one without the
  // vector, and RuntimeError "unreachable" when `max_retries` is negative (nothing is sent).
  async::Task<std::vector<double>> embed(std::string text) override;
  // One request for all texts (none for an empty list). Raises as `embed` does, and ValueError
  // "embedding response length mismatch: expected N vectors, got M" when the reply's count
  // differs from the texts'.
  async::Task<std::vector<std::vector<double>>> batch(std::vector<std::string> texts) override;
  std::int64_t dimensions() const override { return options_.dimensions; }

 private:
  async::Task<Value> post(std::string method, std::string body) const;
  Value content_request(const std::string& text) const;

  GeminiEmbeddingOptions options_;
  std::string base_url_;
};

}  // namespace korvel::embedding
