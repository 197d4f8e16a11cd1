#include <fmt/format.h>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/wait_for.hpp"
#include "korvel/host/json.hpp"
#include "korvel/host/text.hpp"
#include "korvel/infrastructure/http/client.hpp"
#include "korvel/infrastructure/http/url.hpp"
#include "korvel/logging/named_logger.hpp"
#include "korvel/tools/mcp/errors.hpp"
#include "korvel/tools/mcp/internal/sse_body.hpp"
#include "korvel/tools/mcp/internal/text.hpp"
#include "korvel/tools/mcp/internal/wire.hpp"
#include "korvel/tools/mcp/transport.hpp"

namespace korvel::tools::mcp {

namespace http = infrastructure::http;

namespace {

logging::NamedLogger& transport_log() {
  static auto log = logging::get_named_logger("korvel.tools.mcp.transport");
  return *log;
}

bool same_name(std::string_view a, std::string_view b) { return http::same_header_name(a, b); }

// A request that changes nothing on the server, which may receive it twice without harm.
bool changes_nothing(const Value& message) {
  const Value* method = message.is_object() ? find_key(message, "method") : nullptr;
  return method != nullptr && (*method == "tools/list" || *method == "resources/list" ||
                               *method == "prompts/list" || *method == "ping");
}

}  // namespace

HTTPTransport::HTTPTransport(std::string url, HTTPOptions options)
    : url_(std::move(url)),
      options_(std::move(options)),
      max_message_bytes_(options_.max_message_bytes ? options_.max_message_bytes
                                                    : MAX_MESSAGE_BYTES) {}

HTTPTransport::~HTTPTransport() = default;

std::vector<std::pair<std::string, std::string>> HTTPTransport::request_headers() const {
  std::vector<std::pair<std::string, std::string>> headers{
      {"Accept", "application/json, text/event-stream"}, {"Content-Type", "application/json"}};
  auto set = [&](const std::string& name, const std::string& value) {
    for (auto& [present, old] : headers) {
      if (same_name(present, name)) {
        old = value;
        return;
      }
    }
    headers.emplace_back(name, value);
  };
  for (const auto& [name, value] : options_.headers) set(name, value);
  if (session_id_ && !session_id_->empty()) set("Mcp-Session-Id", *session_id_);
  return headers;
}

async::Task<void> HTTPTransport::start() {
  started_ = true;
  co_return;
}

void HTTPTransport::queue_sse(const std::string& body) {
  for (auto& payload : internal::sse_payloads(body)) {
    Value message;
    try {
      message = internal::decode_message(payload);
    } catch (const host::JsonDecodeError&) {
      throw MCPError("mcp server sent non-JSON SSE data",
                     {{"payload", internal::excerpt(payload, 200)}}, false)
          .with_cause(std::current_exception());
    }
    inbox_.put_nowait(std::move(message));
  }
}

void HTTPTransport::queue_json(const std::string& body) {
  Value message;
  try {
    message = internal::decode_message(body);
  } catch (const host::JsonDecodeError&) {
    throw MCPError("mcp server sent a non-JSON body", {{"body", internal::excerpt(body, 200)}},
                   false)
        .with_cause(std::current_exception());
  }
  inbox_.put_nowait(std::move(message));
}

async::Task<void> HTTPTransport::send(Value message) {
  if (!started_) throw MCPError("http transport not started");
  http::HttpRequest request{.method = "POST",
                            .url = url_,
                            .body = internal::encode_message(message),
                            .retry_safe = changes_nothing(message)};
  for (auto& [name, value] : request_headers()) request.headers.add(name, value);
  if (options_.timeout) {
    request.connect_timeout_ms = *options_.timeout * 1000.0;
    request.read_timeout_ms = *options_.timeout * 1000.0;
  }
  request.max_response_bytes = max_message_bytes_;
  http::HttpResponse response;
  try {
    response = co_await http::HttpClient().request(std::move(request));
  } catch (const http::HttpTimeoutError& e) {
    throw MCPError(
        fmt::format("mcp http request timed out after {}s",
                    options_.timeout ? host::repr(Value(*options_.timeout)) : std::string("None")),
        {{"url", http::url_for_display(url_)},
         {"kind", e.kind() == http::TimeoutKind::connect ? "ConnectTimeout" : "ReadTimeout"}},
        e.retryable())
        .with_cause(std::current_exception());
  } catch (const http::HttpError& e) {
    // A request that never went out (a refused connection) is the caller's to send again.
    if (e.retryable()) throw;
    // The request may have reached the server (its answer broke off, or the connection closed
    // before one came), which may have run it.
    throw MCPError(
        fmt::format("mcp http response could not be read: {}", e.what()),
        {{"url", http::url_for_display(url_)}, {"max_message_bytes", max_message_bytes_}}, false)
        .with_cause(std::current_exception());
  }
  // From here on the server has answered the request: no failure of the answer makes sending it
  // again safe.
  if (response.status >= 400) {
    throw MCPError(fmt::format("mcp http {} from server", response.status),
                   {{"body", internal::excerpt(response.body, 500)}}, false);
  }
  if (auto id = response.headers.get("Mcp-Session-Id"); id && !id->empty()) session_id_ = *id;
  // Notifications and answers to the server's requests get no reply worth reading (often a 202
  // with an empty body).
  if (!message.is_object() || !message.contains("id") || !message.contains("method")) co_return;
  std::string type = response.headers.get("content-type").value_or("");
  if (type.rfind("text/event-stream", 0) == 0) {
    queue_sse(response.body);
  } else {
    queue_json(response.body);
  }
}

async::Task<Value> HTTPTransport::receive() { co_return co_await inbox_.get(); }

async::Task<void> HTTPTransport::close() {
  if (!started_) co_return;
  started_ = false;
  if (!session_id_ || session_id_->empty()) co_return;
  http::HttpRequest request{.method = "DELETE", .url = url_};
  for (auto& [name, value] : request_headers()) request.headers.add(name, value);
  request.max_response_bytes = max_message_bytes_;
  std::string failure;
  try {
    co_await async::wait_for(http::HttpClient().request(std::move(request)),
                             CLOSE_GRACE_SECONDS * 1000.0);
  } catch (const std::exception& e) {
    failure = host::class_name_of(e) + ": " + e.what();
  }
  if (!failure.empty() && transport_log().is_enabled_for(logging::Level::DEBUG)) {
    transport_log().debug("mcp http DELETE on close failed", {{"error", failure}});
  }
}

}  // namespace korvel::tools::mcp
