#include "korvel/infrastructure/web/internal/proxy_request.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "korvel/host/errors.hpp"
#include "korvel/host/unicode.hpp"
#include "korvel/infrastructure/http/url.hpp"

namespace korvel::infrastructure::web::internal {

namespace {

using korvel::host::unicode::ascii_lower;

bool is_token(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte > 0x20 && byte < 0x7f &&
           std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
  });
}

bool has_controls(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\t') || byte == 0x7f;
  });
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

[[noreturn]] void malformed(std::string_view what) {
  throw ValueError(fmt::format("not a proxy request: {}", what));
}

// Host and port of the target; the scheme says the default port.
void read_target(ProxyRequest& request) {
  const bool tunnel = request.is_connect();
  if (!tunnel && !ascii_lower(request.target.substr(0, 7)).starts_with("http://")) {
    malformed("the target is no absolute http:// address");
  }
  const http::UrlParts parts =
      http::parse_url(tunnel ? "https://" + request.target + "/" : request.target);
  if (parts.netloc.empty() || parts.netloc.find('@') != std::string::npos ||
      (tunnel && parts.netloc != request.target)) {
    malformed("the target names no plain host and port");
  }
  const std::optional<int> port = parts.port();
  if (tunnel && !port) malformed("a tunnel's target names no port");
  request.host = parts.hostname().value_or("");
  if (request.host.empty()) malformed("the target names no host");
  request.port = static_cast<std::uint16_t>(port.value_or(80));
}

std::size_t read_length(std::string_view text) {
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    malformed("a Content-Length that is no number");
  }
  return value;
}

// Where the path of an absolute address starts ("/" when it has none).
std::string origin_form(const std::string& target) {
  const std::size_t authority = target.find("://") + 3;
  const std::size_t path = target.find_first_of("/?", authority);
  if (path == std::string::npos) return "/";
  return target[path] == '?' ? "/" + target.substr(path) : target.substr(path);
}

}  // namespace

std::string ProxyRequest::url() const {
  return is_connect() ? fmt::format("https://{}/", target) : target;
}

ProxyRequest parse_proxy_request(std::string_view head) {
  ProxyRequest request;
  const std::size_t line_end = std::min(head.find("\r\n"), head.size());
  const std::string_view line = head.substr(0, line_end);
  const std::size_t first = line.find(' ');
  const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos) {
    malformed("the request line is not 'method target version'");
  }
  request.method = std::string(line.substr(0, first));
  request.target = std::string(line.substr(first + 1, second - first - 1));
  request.version = std::string(line.substr(second + 1));
  if (!is_token(request.method) || request.target.empty() || has_controls(request.target) ||
      (request.version != "HTTP/1.1" && request.version != "HTTP/1.0")) {
    malformed("the request line is not 'method target version'");
  }
  read_target(request);
  std::optional<std::size_t> length;
  std::size_t at = line_end;
  while (at < head.size()) {
    at += 2;
    const std::size_t end = std::min(head.find("\r\n", at), head.size());
    const std::string_view field = head.substr(at, end - at);
    at = end;
    const std::size_t colon = field.find(':');
    if (colon == std::string_view::npos || !is_token(field.substr(0, colon))) {
      malformed("a header field without a name");
    }
    const std::string_view value = trimmed(field.substr(colon + 1));
    if (has_controls(value)) malformed("a header field with control characters");
    const std::string name = ascii_lower(std::string(field.substr(0, colon)));
    if (name == "transfer-encoding") malformed("a body sent in chunks");
    if (name == "content-length") {
      const std::size_t declared = read_length(value);
      if (length && *length != declared) malformed("two different Content-Length fields");
      length = declared;
    }
    request.headers.emplace_back(std::string(field.substr(0, colon)), std::string(value));
  }
  request.content_length = length.value_or(0);
  return request;
}

std::string forwarded_head(const ProxyRequest& request, ForwardOptions options) {
  std::string head = fmt::format(
      "{} {} {}\r\n", request.method,
      options.origin_form && !request.is_connect() ? origin_form(request.target) : request.target,
      request.version);
  for (const auto& [name, value] : request.headers) {
    const std::string lowered = ascii_lower(name);
    if (lowered == "connection" || lowered == "proxy-connection" || lowered == "keep-alive" ||
        (lowered == "proxy-authorization" && !options.keep_proxy_authorization)) {
      continue;
    }
    head += fmt::format("{}: {}\r\n", name, value);
  }
  // A tunnel lasts as long as its connection; any other request is the connection's only one.
  head += request.is_connect() ? "\r\n" : "Connection: close\r\n\r\n";
  return head;
}

}  // namespace korvel::infrastructure::web::internal
