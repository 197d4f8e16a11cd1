// `HttpResponse` (a whole response) and `HttpStream` (a response whose body is read as it comes).
//
//   HttpResponse response = co_await client.request({.url = url});
//   if (response.status == 200) use(response.body);
//
//   HttpStream stream = co_await client.stream({.url = url});
//   while (auto chunk = co_await stream.body.next()) consume(*chunk);
//
// Both say whether the request they answer is safe to send twice (`retry_safe`): the errors built
// from them once the answer began (a status error, an event stream that breaks its rules) are
// retryable only then.
#pragma once

#include <string>
#include <utility>

#include "korvel/async/generator.hpp"
#include "korvel/infrastructure/http/headers.hpp"

namespace korvel::infrastructure::http {

struct HttpResponse {
  int status = 0;
  // The fields of the final response (after followed redirects), as received.
  Headers headers{};
  std::string body{};
  // The URL the response came from: the request's, or the last hop's when redirects were followed.
  std::string url{};
  // Whether the request is safe to send twice: its method is idempotent or its sender marked it
  // `retry_safe`. raise_for_status's error is retryable only then.
  bool retry_safe = false;

  bool operator==(const HttpResponse&) const = default;
};

// The body of an HttpStream: its chunks as they arrive, and whether the request it answers is
// safe to send twice, which the event-stream readers (`read_sse_events`, `read_sse_data_lines`)
// give the errors they raise.
class HttpBody : public async::Generator<std::string> {
 public:
  // Chunks of an answer whose request is not known are read as those of one not safe twice.
  HttpBody(async::Generator<std::string> chunks, bool retry_safe = false) noexcept
      : async::Generator<std::string>(std::move(chunks)), retry_safe_(retry_safe) {}

  // New chunks for the same answer (the old ones wrapped, say): the request stays what it was.
  HttpBody& operator=(async::Generator<std::string> chunks) {
    async::Generator<std::string>::operator=(std::move(chunks));
    return *this;
  }

  // Its method is idempotent or its sender marked it `retry_safe`.
  bool retry_safe() const noexcept { return retry_safe_; }

 private:
  bool retry_safe_;
};

// A response head with its body still to come. `body` yields the body in chunks as they arrive
// (never an empty one) and ends after the last; a failure while receiving (a time-out, a broken
// connection, a cap) is raised from `next()`. Reading nothing leaves the transfer paused once a
// little has been buffered. Destroying the stream (or closing `body`) aborts the transfer at once.
struct HttpStream {
  int status = 0;
  Headers headers{};
  std::string url{};
  HttpBody body;
};

}  // namespace korvel::infrastructure::http
