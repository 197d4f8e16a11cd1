#include "korvel/providers/internal/vendor_transport.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string_view>
#include <vector>

#include "korvel/async/sleep.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/json.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/unicode.hpp"
#include "korvel/infrastructure/http/errors.hpp"
#include "korvel/infrastructure/http/headers.hpp"
#include "korvel/infrastructure/http/json_answer.hpp"
#include "korvel/infrastructure/http/sse.hpp"
#include "korvel/infrastructure/http/url.hpp"

namespace korvel::providers::internal {

namespace {

// The credentials `headers` carry: the values of the key headers and the token of the
// "Authorization: Bearer" header. A server may echo them in an error reply.
std::vector<std::string> sent_credentials(const http::Headers& headers) {
  std::vector<std::string> credentials;
  for (const auto& [name, value] : headers) {
    std::string_view credential = value;
    if (http::same_header_name(name, "Authorization")) {
      if (const auto space = credential.find(' '); space != std::string_view::npos) {
        credential.remove_prefix(space + 1);
      }
    } else if (!http::same_header_name(name, "x-api-key") &&
               !http::same_header_name(name, "x-goog-api-key") &&
               !http::same_header_name(name, "api-key")) {
      continue;
    }
    if (!credential.empty()) credentials.emplace_back(credential);
  }
  return credentials;
}

}  // namespace

std::string mask_sent_credentials(std::string body, const http::Headers& headers) {
  for (const std::string& credential : sent_credentials(headers)) {
    for (std::size_t at = body.find(credential); at != std::string::npos;
         at = body.find(credential, at + 3)) {
      body.replace(at, credential.size(), "***");
    }
  }
  return body;
}

namespace {

// The most of an error reply kept for the raised error.
constexpr std::size_t kMaxErrorBodyBytes = 64 * 1024;

[[noreturn]] void raise_status(int status, const std::string& url, const std::string& body,
                               const http::HttpRequest& request, bool retry_safe) {
  http::HttpStatusError error(status, url, mask_sent_credentials(body, request.headers),
                              retry_safe);
  error.set_message(error.message() + "\nResponse: " + error.body_excerpt());
  throw error;
}

std::string_view trimmed(std::string_view text) {
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// The body's first `cap` bytes (the transfer itself refuses a body past its own cap).
async::Task<std::string> read_capped(async::Generator<std::string> body, std::size_t cap) {
  std::string text;
  while (std::optional<std::string> chunk = co_await body.next()) {
    text.append(*chunk, 0, cap - std::min(text.size(), cap));
    if (text.size() >= cap) break;
  }
  co_return text;
}

// `head`, the body's chunks read so far, then the rest of `body`.
async::Generator<std::string> prefixed(std::string head, async::Generator<std::string> body) {
  co_yield std::move(head);
  while (std::optional<std::string> chunk = co_await body.next()) co_yield std::move(*chunk);
}

bool labelled_json(const http::HttpStream& stream) {
  const std::string type = unicode::ascii_lower(stream.headers.get("Content-Type").value_or(""));
  return type.starts_with("application/json");
}

bool is_loopback_host(std::string_view host) {
  return host == "localhost" || host == "::1" || host == "[::1]" || host.starts_with("127.");
}

// The host of a URL's authority, without user information and port.
std::string host_of(const std::string& url) {
  http::UrlReference parts = http::split_url(url);
  const std::string whole = parts.authority.value_or("");
  std::string_view authority = whole;
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.starts_with('[')) return std::string(authority.substr(0, authority.find(']') + 1));
  return std::string(authority.substr(0, authority.find(':')));
}

}  // namespace

VendorTransport::VendorTransport(std::shared_ptr<logging::NamedLogger> logger, double timeout,
                                 RetrySettings retry, std::shared_ptr<http::HttpClient> client)
    : logger_(std::move(logger)),
      timeout_(timeout),
      retry_(std::move(retry)),
      client_(client ? std::move(client) : std::make_shared<http::HttpClient>()) {}

http::HttpRequest VendorTransport::json_post(std::string url, http::Headers headers,
                                             const Value& payload) const {
  return {.method = "POST",
          .url = std::move(url),
          .headers = std::move(headers),
          .body = json_dumps(payload),
          .timeout_ms = 0,
          .connect_timeout_ms = timeout_ * 1000.0,
          .read_timeout_ms = timeout_ * 1000.0,
          // A completion or an embedding asked twice costs twice and changes nothing: it keeps
          // the client's own sending again on a new connection when a reused one closed first.
          .retry_safe = true};
}

async::Task<bool> VendorTransport::retry_after(int status, int attempt, int attempts) const {
  const bool retryable =
      std::find(retry_.retryable_statuses.begin(), retry_.retryable_statuses.end(), status) !=
      retry_.retryable_statuses.end();
  if (!retryable || attempt >= attempts - 1) co_return false;
  const Value wait = retry_.backoff(attempt);
  logger_->warning(host::percent_format(retry_.warning, {status, attempt + 1, attempts, wait}));
  co_await async::sleep(as_float(wait) * 1000.0);
  co_return true;
}

async::Task<Value> VendorTransport::send_json(http::HttpRequest request) const {
  for (int attempt = 0;; ++attempt) {
    http::HttpResponse response = co_await client_->request(request);
    if (response.status >= 200 && response.status < 300) {
      co_return http::json_answer(response.body, response.retry_safe);
    }
    const bool again = co_await retry_after(response.status, attempt, retry_.attempts);
    if (!again) {
      raise_status(response.status, response.url, response.body, request, response.retry_safe);
    }
  }
}

async::Task<http::HttpStream> VendorTransport::open_stream(http::HttpRequest request,
                                                           int attempts) const {
  for (int attempt = 0;; ++attempt) {
    http::HttpStream stream = co_await client_->stream(request);
    if (stream.status >= 200 && stream.status < 300) co_return stream;
    const bool retry_safe = stream.body.retry_safe();
    std::string body = co_await read_capped(std::move(stream.body), kMaxErrorBodyBytes);
    const bool again = co_await retry_after(stream.status, attempt, attempts);
    if (!again) raise_status(stream.status, stream.url, body, request, retry_safe);
  }
}

async::Generator<std::string> VendorTransport::stream_texts(
    http::HttpRequest request, bool retry_opening, bool done_marker,
    std::function<std::optional<std::string>(const Value& event)> extract,
    std::function<std::string(const Value& reply)> reply_text, bool array_events) const {
  http::HttpStream stream =
      co_await open_stream(std::move(request), retry_opening ? retry_.attempts : 1);
  http::HttpBody body = std::move(stream.body);
  if (labelled_json(stream)) {
    const bool retry_safe = body.retry_safe();
    // A server that fails before its answer begins may send one JSON document, its error, with
    // a success status: `extract` reads it as it reads an event, so that error fails the stream
    // rather than ending it empty. A server that ignores "stream" sends its one-shot answer,
    // which holds no event's text: that answer is read as the format reads a reply. An event
    // stream under that label is still read as one, as it arrives.
    std::string head;
    while (trimmed(head).empty()) {
      std::optional<std::string> chunk = co_await body.next();
      if (!chunk) break;
      head += *chunk;
    }
    if (array_events && trimmed(head).starts_with('[')) {
      // The format's stream without SSE: one JSON array whose elements are the events.
      head += co_await read_capped(std::move(body), SIZE_MAX);
      const Value events = http::json_answer(trimmed(head), retry_safe);
      for (const Value& event : events) {
        if (std::optional<std::string> text = extract(event); text && !text->empty()) {
          co_yield std::move(*text);
        }
      }
      co_return;
    }
    if (trimmed(head).starts_with('{')) {
      head += co_await read_capped(std::move(body), SIZE_MAX);
      const Value document = http::json_answer(trimmed(head), retry_safe);
      std::optional<std::string> text = extract(document);
      if (!text || text->empty()) text = reply_text(document);
      if (!text->empty()) co_yield std::move(*text);
      co_return;
    }
    body = prefixed(std::move(head), std::move(body));
  }
  async::Generator<std::string> lines = http::read_sse_data_lines(std::move(body));
  while (std::optional<std::string> line = co_await lines.next()) {
    std::string_view data = trimmed(*line);
    if (done_marker && data == "[DONE]") co_return;
    if (data.empty()) continue;
    Value event;
    try {
      event = json_loads(data);
    } catch (const host::JsonDecodeError&) {
      logger_->warning(
          host::percent_format("Skipping malformed SSE data line: %r", {std::string(data)}));
      continue;
    }
    if (std::optional<std::string> text = extract(event); text && !text->empty()) {
      co_yield std::move(*text);
    }
  }
}

void check_attempts(int max_retries) {
  if (max_retries < 1) throw ValueError("max_retries must be at least 1");
}

void check_key_transport(const std::string& base_url, const std::string& api_key) {
  if (api_key.empty()) return;
  http::UrlReference parts = http::split_url(base_url);
  if (parts.scheme != "http") return;
  const std::string host = host_of(base_url);
  if (is_loopback_host(host)) return;
  throw ValueError(fmt::format(
      "refusing to send the API key in clear over http to {}; use an https base_url", host));
}

std::string without_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

std::string percent_encode_segment(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

}  // namespace korvel::providers::internal
