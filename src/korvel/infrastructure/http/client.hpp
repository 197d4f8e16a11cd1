// `HttpClient`: HTTP/1.1 and HTTP/2 requests on the running event loop.
//
// Transfers run on the loop's one curl multi handle, driven by the loop's readiness watches: no
// thread per transfer and no blocking call on the loop thread; connections to the same host are
// reused across requests. Only http and https are spoken, and a 3xx response is returned as is
// unless the request asks to follow redirects.
//
//   HttpClient client;
//   HttpResponse response = co_await client.request({.url = "https://api.example/v1/models"});
//   raise_for_status(response);
//
//   HttpStream stream = co_await client.stream({.method = "POST", .url = url, .body = payload});
//   auto events = read_sse_data_lines(std::move(stream.body));
//   while (auto data = co_await events.next()) handle(*data);
//
// Cancelling the awaiting task (or dropping a stream) stops the transfer at once. A stream is read
// on the loop it was opened on; one kept past that loop's end or shutdown() may still be dropped,
// on any thread, touching nothing of the loop, and reading it further hands out what had arrived,
// then raises HttpConnectionError.
#pragma once

#include "korvel/async/task.hpp"
#include "korvel/infrastructure/http/errors.hpp"
#include "korvel/infrastructure/http/request.hpp"
#include "korvel/infrastructure/http/response.hpp"

namespace korvel::infrastructure::http {

class HttpClient {
 public:
  // The whole response, whatever its status. Raises ValueError for a method, header or cookie
  // that would change the request's shape (a line break in a value, say), HttpRefusedError for a
  // URL other than http/https or an address the policy refuses, HttpConnectionError,
  // HttpTimeoutError, or HttpProtocolError (a malformed response, a cap passed).
  async::Task<HttpResponse> request(HttpRequest request) const;

  // The response head as soon as it has arrived, and its body to be read chunk by chunk. Raises
  // as request() does for what happens before the head; what happens later is raised by the
  // body's next().
  async::Task<HttpStream> stream(HttpRequest request) const;
};

}  // namespace korvel::infrastructure::http
