#include "korvel/observability/otel/otlp/http_sender.hpp"

#include <algorithm>
#include <charconv>
#include <memory>

#include "korvel/async/default_event_loop.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/infrastructure/http/client.hpp"
#include "korvel/infrastructure/http/url.hpp"
#include "korvel/logging/named_logger.hpp"
#include "korvel/observability/otel/otlp/internal/retry_schedule.hpp"

namespace korvel::observability::otel::internal {
namespace {

namespace http = infrastructure::http;

bool is_retryable(int status) {
  return status == 429 || status == 502 || status == 503 || status == 504;
}

// Seconds of a Retry-After given in seconds; its date form is not worth honouring here.
std::optional<double> retry_after_ms(const http::HttpResponse& response) {
  auto text = response.headers.get("Retry-After");
  if (!text) return std::nullopt;
  long seconds = 0;
  auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), seconds);
  if (error != std::errc() || end != text->data() + text->size() || seconds < 0) {
    return std::nullopt;
  }
  return static_cast<double>(seconds) * 1000.0;
}

void warn(std::string message) {
  logging::get_named_logger("korvel.observability.otel")->warning(std::move(message));
}

}  // namespace

async::Task<bool> send_otlp(OtlpSendOptions options, std::string body) {
  http::HttpClient client;
  // The URL may carry credentials in its user information or query: warnings show it without.
  const std::string shown = http::url_for_display(options.url);
  async::EventLoop& loop = async::current_loop();
  const double deadline = loop.time() + options.timeout_ms;
  RetrySchedule retries(deadline);
  for (;;) {
    double left = deadline - loop.time();
    if (left <= 0) {
      warn("OTLP export to " + shown + " gave up: the export time-out passed");
      co_return false;
    }
    // A batch received twice shows twice; one lost is gone: an export may always be sent again.
    http::HttpRequest request{
        .method = "POST", .url = options.url, .body = body, .retry_safe = true};
    request.headers.add("Content-Type", "application/x-protobuf");
    for (const auto& [name, value] : options.headers) request.headers.add(name, value);
    request.timeout_ms = left;
    request.connect_timeout_ms = std::min(left, 10000.0);
    std::optional<double> hint_ms;
    try {
      auto response = co_await client.request(std::move(request));
      if (response.status >= 200 && response.status < 300) co_return true;
      if (!is_retryable(response.status)) {
        warn("OTLP export to " + shown + " was refused with status " +
             std::to_string(response.status) + "; the batch is dropped");
        co_return false;
      }
      hint_ms = retry_after_ms(response);
    } catch (const http::HttpError& error) {
      // Connection failures and time-outs are worth another try while time is left, unless the
      // client says the batch must not be sent again.
      if (!error.retryable()) {
        warn("OTLP export to " + shown +
             " failed after the batch may have arrived; it is not sent again: " + error.what());
        co_return false;
      }
    }
    const std::optional<double> pause = retries.wait_after_failure(loop.time(), hint_ms);
    if (!pause) {
      warn("OTLP export to " + shown + " gave up: the receiver stayed unavailable");
      co_return false;
    }
    co_await async::sleep(*pause);
  }
}

bool post_otlp(const OtlpSendOptions& options, std::string body) {
  // One loop per worker thread, kept so that its connections are reused between batches.
  thread_local std::unique_ptr<async::DefaultEventLoop> loop;
  if (!loop) loop = std::make_unique<async::DefaultEventLoop>();
  return loop->run_until_complete(send_otlp(options, std::move(body)));
}

}  // namespace korvel::observability::otel::internal
