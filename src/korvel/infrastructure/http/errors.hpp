// The errors of the HTTP client.
//
// One family on the host's base error (`host::Exception`); callers catch `HttpError` for "the
// exchange failed" or a subclass for one cause. Messages name the method and the URL without its
// user information, query or fragment, and never a header value: they are safe to log.
//
// Every failure of an exchange says whether its request may have reached the server
// (`may_have_been_delivered`), and so whether sending it again is safe (`retryable`, the
// `errors::Retryable` answer every retry loop reads): a request that never went out may always be
// sent again, one that may have arrived only when it is safe to send twice (its method is
// idempotent, or its sender marked it `retry_safe`). Once any of the answer came, every error
// says the request may have arrived: a status error, a broken or oversized answer, and an event
// stream whose reader finds it breaking its rules or caps.
//
//   try {
//     auto response = co_await client.request({.method = "POST", .url = url, .body = order});
//     raise_for_status(response);
//   } catch (const HttpStatusError& e) {
//     log(e.status(), e.body_excerpt());
//   } catch (const HttpError& e) {
//     if (e.retryable()) retry();  // a refused connection, say; never a POST that went out
//   }
#pragma once

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "korvel/errors/retryable.hpp"
#include "korvel/host/errors.hpp"

namespace korvel::infrastructure::http {

struct HttpResponse;

// Root of the HTTP client's errors.
class HttpError : public host::Exception, public errors::Retryable {
 public:
  using Exception::Exception;
  std::string_view class_name() const noexcept override { return "HttpError"; }

  // Whether the request may have reached the server, which may then have acted on it: some of its
  // own bytes were written, or some of an answer came. False for a failure before any of it went
  // out (a refused connection, a name that did not resolve, a proxy that refused the tunnel, a
  // failed TLS handshake, a connect time-out, a refusal of the client's own).
  bool may_have_been_delivered() const noexcept { return delivered_; }
  // False when the request may have reached the server and is not safe to send twice.
  bool retryable() const noexcept override { return !delivered_ || resend_safe_; }

  // Records what the exchange knew when it failed: whether the request may have been delivered,
  // and whether it is safe to send twice.
  HttpError& with_delivery(bool delivered, bool resend_safe) noexcept {
    delivered_ = delivered;
    resend_safe_ = resend_safe;
    return *this;
  }

  // What failed inside the exchange and ended it (the error an address policy raised, say), or
  // null.
  const std::exception_ptr& cause() const noexcept { return cause_; }
  HttpError& with_cause(std::exception_ptr cause) noexcept {
    cause_ = std::move(cause);
    return *this;
  }

 private:
  bool delivered_ = false;
  bool resend_safe_ = true;
  std::exception_ptr cause_;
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

// A response whose status is an error (4xx, 5xx), with the start of its body. The server answered,
// so the request was delivered: retryable() is true only for a request its builder says is safe
// to send twice (raise_for_status and the library's clients pass what the request says), whose
// retry loop may then read the status (as a vendor's does for 429 and 5xx); the server may have
// acted on any other before it failed.
class HttpStatusError : public HttpError {
 public:
  // The longest body excerpt kept, in bytes (cut back to a whole UTF-8 character).
  static constexpr std::size_t kMaxExcerptBytes = 1024;

  // `url` is shown without user information, query or fragment; `body` is cut to the excerpt.
  // `retry_safe`: whether the request answered is safe to send twice (HttpResponse::retry_safe,
  // HttpBody::retry_safe()). Left out, the error is retryable: its builder, who alone knows the
  // request, leaves the status to its retry loop, as it always could.
  HttpStatusError(int status, std::string_view url, std::string_view body, bool retry_safe = true);

  int status() const noexcept { return status_; }
  const std::string& body_excerpt() const noexcept { return body_excerpt_; }
  std::string_view class_name() const noexcept override { return "HttpStatusError"; }

 private:
  int status_;
  std::string body_excerpt_;
};

// Raises HttpStatusError when `response.status` is 400 or above, retryable only when the request
// was safe to send twice.
void raise_for_status(const HttpResponse& response);

}  // namespace korvel::infrastructure::http
