// The errors of the HTTP client.
//
// One family on the host's base error (`host::Exception`); callers catch `HttpError` for "the
// exchange failed" or a subclass for one cause. Messages name the method and the URL without its
// user information, query or fragment, and never a header value: they are safe to log.
//
//   try {
//     auto response = co_await client.request({.url = url});
//     raise_for_status(response);
//   } catch (const HttpTimeoutError& e) {
//     if (e.kind() == TimeoutKind::read) retry();
//   } catch (const HttpStatusError& e) {
//     log(e.status(), e.body_excerpt());
//   }
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "korvel/host/errors.hpp"

namespace korvel::infrastructure::http {

struct HttpResponse;

// Root of the HTTP client's errors.
class HttpError : public host::Exception {
 public:
  using Exception::Exception;
  std::string_view class_name() const noexcept override { return "HttpError"; }
};

// The peer could not be reached or the connection broke (name resolution, refused connection,
// TLS failure, reset mid-transfer).
KORVEL_DECLARE_ERROR(HttpConnectionError, HttpError);

// The peer broke the protocol (a malformed response or event stream) or the response went past a
// size cap of the request or of the event-stream reader.
KORVEL_DECLARE_ERROR(HttpProtocolError, HttpError);

// The request was refused before anything was sent: a scheme other than http or https, or an
// address the request's address policy does not allow.
KORVEL_DECLARE_ERROR(HttpRefusedError, HttpError);

// Which time limit ran out.
enum class TimeoutKind {
  connect,  // no connection within connect_timeout_ms
  read,     // nothing received for read_timeout_ms
  total,    // the whole exchange took longer than timeout_ms
};

// A time limit of the request ran out; the transfer has been stopped.
class HttpTimeoutError : public HttpError {
 public:
  HttpTimeoutError(TimeoutKind kind, std::string message)
      : HttpError(std::move(message)), kind_(kind) {}

  TimeoutKind kind() const noexcept { return kind_; }
  std::string_view class_name() const noexcept override { return "HttpTimeoutError"; }

 private:
  TimeoutKind kind_;
};

// A response whose status is an error (4xx, 5xx), with the start of its body.
class HttpStatusError : public HttpError {
 public:
  // The longest body excerpt kept, in bytes (cut back to a whole UTF-8 character).
  static constexpr std::size_t kMaxExcerptBytes = 1024;

  // `url` is shown without user information, query or fragment; `body` is cut to the excerpt.
  HttpStatusError(int status, std::string_view url, std::string_view body);

  int status() const noexcept { return status_; }
  const std::string& body_excerpt() const noexcept { return body_excerpt_; }
  std::string_view class_name() const noexcept override { return "HttpStatusError"; }

 private:
  int status_;
  std::string body_excerpt_;
};

// Raises HttpStatusError when `response.status` is 400 or above.
void raise_for_status(const HttpResponse& response);

}  // namespace korvel::infrastructure::http
