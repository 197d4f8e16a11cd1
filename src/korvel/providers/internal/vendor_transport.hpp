// The HTTP side every vendor provider shares: JSON posts with retries on overload statuses and
// back-off waits on the loop, streamed answers read as SSE data lines, the status error enriched
// with the vendor's reply, and the checks a vendor's settings get at construction.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/async/generator.hpp"
#include "korvel/async/task.hpp"
#include "korvel/host/value.hpp"
#include "korvel/infrastructure/http/client.hpp"
#include "korvel/logging/named_logger.hpp"

namespace korvel::providers::internal {

namespace http = infrastructure::http;

// `body` with every copy of a credential that `headers` carry (the key headers' values and the
// bearer token) shown as "***": servers echo a refused key in their error replies, and those
// replies go into exception texts.
std::string mask_sent_credentials(std::string body, const http::Headers& headers);

struct RetrySettings {
  // Attempts per request, the first included (at least 1).
  int attempts = 3;
  std::vector<int> retryable_statuses{};
  // printf template of the retry warning: status, attempt (from 1), attempts, wait.
  std::string warning{};
  // The wait after the 0-based `attempt`, as the warning shows it (an integer or a float), in
  // seconds.
  std::function<Value(int attempt)> backoff{};
};

class VendorTransport {
 public:
  // `timeout` (seconds) bounds connecting and each wait for data, never a whole (streamed)
  // exchange.
  VendorTransport(std::shared_ptr<logging::NamedLogger> logger, double timeout, RetrySettings retry,
                  std::shared_ptr<http::HttpClient> client);

  // A POST of `payload` as ASCII-only JSON to `url`.
  http::HttpRequest json_post(std::string url, http::Headers headers, const Value& payload) const;

  // Sends `request` until it succeeds or fails for good and decodes the JSON answer. A status
  // outside 2xx is retried while it is retryable and attempts remain, else raised as
  // http::HttpStatusError whose message ends with "\nResponse: " and the start of the reply.
  async::Task<Value> send_json(http::HttpRequest request) const;

  // The text pieces of a streamed answer. Each SSE data line is one JSON document handed to
  // `extract` (a line that is no JSON is logged and skipped); with `done_marker` a "[DONE]" line
  // ends the answer. A body labelled JSON that holds one JSON object is sent in place of the
  // stream: a vendor's error, which `extract` raises, or the whole one-shot answer of a server
  // that does not stream, whose `reply_text` is then the one piece. With `array_events`, such a
  // body that holds one JSON array (a format's stream without SSE) has each element read as one
  // event. The opening is retried as `send_json` is when `retry_opening` is set.
  async::Generator<std::string> stream_texts(
      http::HttpRequest request, bool retry_opening, bool done_marker,
      std::function<std::optional<std::string>(const Value& event)> extract,
      std::function<std::string(const Value& reply)> reply_text, bool array_events = false) const;

  const std::shared_ptr<logging::NamedLogger>& logger() const noexcept { return logger_; }

 private:
  async::Task<http::HttpStream> open_stream(http::HttpRequest request, int attempts) const;
  // Whether to try again after a status reply on the 0-based `attempt`; logs and waits when so.
  async::Task<bool> retry_after(int status, int attempt, int attempts) const;

  std::shared_ptr<logging::NamedLogger> logger_;
  double timeout_;
  RetrySettings retry_;
  std::shared_ptr<http::HttpClient> client_;
};

// Raises ValueError "max_retries must be at least 1" below 1.
void check_attempts(int max_retries);

// Raises ValueError when a non-empty key would travel over plain http to a host that is not the
// loopback interface.
void check_key_transport(const std::string& base_url, const std::string& api_key);

// `text` with every trailing "/" removed.
std::string without_trailing_slashes(std::string text);

// `text` percent-encoded for one path segment (only unreserved characters stay as they are).
std::string percent_encode_segment(std::string_view text);

}  // namespace korvel::providers::internal
