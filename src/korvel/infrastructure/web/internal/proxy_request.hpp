// The head of a request a browser sends to its HTTP proxy: "CONNECT host:port" to open a tunnel
// (https, WebSockets), or a method with an absolute http:// address. Read strictly, so that the
// address judged is the address the request reaches.
//
//   ProxyRequest request = parse_proxy_request("CONNECT example.com:443 HTTP/1.1\r\n"
//                                              "Host: example.com:443");
//   request.host;  // "example.com"
//   request.url(); // "https://example.com:443/", the form the address guard reads
//   std::string head = forwarded_head(request, {.origin_form = true});
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvel::infrastructure::web::internal {

struct ProxyRequest {
  std::string method{};
  std::string target{};  // as sent: "host:port" for CONNECT, else the absolute address
  std::string version{};
  std::string host{};  // lower case, an IPv6 literal without its brackets
  std::uint16_t port = 0;
  std::vector<std::pair<std::string, std::string>> headers{};
  std::size_t content_length = 0;

  bool is_connect() const { return method == "CONNECT"; }
  // The address as the guard reads it: https for a tunnel, the address itself otherwise.
  std::string url() const;
};

// Raises ValueError for a head that is no proxy request: a malformed request line or header
// field, a target that is not "host:port" (CONNECT) or an absolute http:// address, a body sent
// in chunks, or a Content-Length that is not one decimal number.
ProxyRequest parse_proxy_request(std::string_view head);

struct ForwardOptions {
  // The path-and-query form an origin server expects; otherwise the absolute address, for a
  // further proxy. A tunnel's target is always sent as it came.
  bool origin_form = true;
  // Pass the browser's Proxy-Authorization on (to a further proxy that asked for it).
  bool keep_proxy_authorization = false;
};

// The head (with its closing empty line) to send on for `request`, the proxy's own header fields
// dropped; a request other than CONNECT is the connection's only one ("Connection: close").
std::string forwarded_head(const ProxyRequest& request, ForwardOptions options);

}  // namespace korvel::infrastructure::web::internal
