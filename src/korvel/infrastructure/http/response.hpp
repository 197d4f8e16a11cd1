// `HttpResponse` (a whole response) and `HttpStream` (a response whose body is read as it comes).
//
//   HttpResponse response = co_await client.request({.url = url});
//   if (response.status == 200) use(response.body);
//
//   HttpStream stream = co_await client.stream({.url = url});
//   while (auto chunk = co_await stream.body.next()) consume(*chunk);
#pragma once

#include <string>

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

  bool operator==(const HttpResponse&) const = default;
};

// A response head with its body still to come. `body` yields the body in chunks as they arrive
// (never an empty one) and ends after the last; a failure while receiving (a time-out, a broken
// connection, a cap) is raised from `next()`. Reading nothing leaves the transfer paused once a
// little has been buffered. Destroying the stream (or closing `body`) aborts the transfer at once.
struct HttpStream {
  int status = 0;
  Headers headers{};
  std::string url{};
  async::Generator<std::string> body;
};

}  // namespace korvel::infrastructure::http
