// `HttpRequest`: what the HTTP client sends, and the limits it keeps while doing so.
//
//   HttpRequest request{
//       .method = "POST",
//       .url = "https://api.example/v1/chat",
//       .headers = {{"Content-Type", "application/json"}},
//       .body = payload,
//       .read_timeout_ms = 60'000,
//   };
//
// Time limits are milliseconds; 0 means no limit. Only http and https are spoken, on every hop.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "korvel/infrastructure/http/address_policy.hpp"
#include "korvel/infrastructure/http/headers.hpp"

namespace korvel::infrastructure::http {

struct HttpRequest {
  std::string method = "GET";
  std::string url{};
  Headers headers{};
  // Sent as is; an empty body with a method such as POST sends `Content-Length: 0`.
  std::string body{};

  // The whole exchange, from the start to the last body byte (0: no limit; a stream then lives as
  // long as bytes keep coming, see read_timeout_ms).
  double timeout_ms = 0;
  // Setting up the connection (name resolution, TCP, TLS).
  double connect_timeout_ms = 30'000;
  // Idle time: the longest wait for the next byte of the response once connected, restarted by
  // every byte received. A healthy long stream is never cut; a stalled one fails.
  double read_timeout_ms = 300'000;

  // A 3xx response is returned as is unless this is set; then up to `max_redirects` hops are
  // followed (each one again held to http/https, the address policy and the caps).
  bool follow_redirects = false;
  int max_redirects = 10;

  // The most response bytes accepted, header fields and body together, counted while receiving
  // (a body larger than declared is cut off as soon as it passes the cap).
  std::size_t max_response_bytes = 64 * 1024 * 1024;

  // Asked about every address before it is used; none allows every address.
  std::shared_ptr<const AddressPolicy> address_policy{};

  // A proxy URL ("http://proxy:3128", "socks5://127.0.0.1:1080"); "" connects directly; none
  // uses the proxy the environment names (http_proxy, https_proxy, no_proxy).
  std::optional<std::string> proxy{};

  // Cookies (name, value) sent to the request's own host and port only, never to a host a
  // redirect leads to.
  std::vector<std::pair<std::string, std::string>> cookies{};

  // Whether the request may be sent twice: the server acting on it twice does no harm (a model
  // vendor's completion, a search sent as a POST). A request with an idempotent method (GET,
  // HEAD, OPTIONS, TRACE, PUT, DELETE) is so whatever this says. Only such a request is sent
  // again on a new connection when a reused one closes after the request went out and before
  // its answer began (any other fails, its error saying it may have been delivered), and only
  // its failures say `retryable` once it may have reached the server. Any other goes out on a
  // connection idle for less than 2 s, or on a new one, so that a server closing an idle
  // connection seldom meets it.
  bool retry_safe = false;

  bool operator==(const HttpRequest&) const = default;
};

}  // namespace korvel::infrastructure::http
