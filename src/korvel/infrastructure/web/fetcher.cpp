#include "korvel/infrastructure/web/fetcher.hpp"

#include <fmt/format.h>

#include <cctype>
#include <charconv>
#include <utility>

#include "korvel/host/errors.hpp"
#include "korvel/host/unicode.hpp"
#include "korvel/infrastructure/http/client.hpp"
#include "korvel/infrastructure/http/errors.hpp"
#include "korvel/infrastructure/http/url.hpp"
#include "korvel/infrastructure/web/internal/browser_options.hpp"
#include "korvel/infrastructure/web/internal/html.hpp"
#include "korvel/infrastructure/web/internal/page_text.hpp"
#include "korvel/infrastructure/web/internal/scrape_frame.hpp"
#include "korvel/infrastructure/web/retry.hpp"
#include "korvel/infrastructure/web/user_agents.hpp"

namespace korvel::infrastructure::web {

namespace {

// Percent-encodes everything but the unreserved characters, so a credential cannot change the
// shape of the proxy URL.
std::string encode_userinfo(std::string_view text) {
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

// A declared length: optionally signed decimal digits with surrounding white space; 0 otherwise.
long long declared_length(std::string_view text) {
  const std::string trimmed = korvel::host::unicode::strip(text);
  std::string_view digits = trimmed;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  long long value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) return 0;
  return value;
}

std::vector<std::pair<std::string, std::string>> cookie_pairs(const Value& cookies) {
  std::vector<std::pair<std::string, std::string>> pairs;
  if (!cookies.is_array()) return pairs;
  for (const Value& cookie : cookies) {
    if (!cookie.is_object() || !cookie.contains("name")) continue;
    pairs.emplace_back(cookie["name"].get<std::string>(),
                       cookie.contains("value") ? cookie["value"].get<std::string>() : "");
  }
  return pairs;
}

// The body, or none once it passes `limit` bytes (the rest is not received).
async::Task<std::optional<std::string>> read_body(http::HttpStream stream, long long limit) {
  std::string body;
  while (auto chunk = co_await stream.body.next()) {
    body += *chunk;
    if (static_cast<long long>(body.size()) > limit) co_return std::nullopt;
  }
  co_return body;
}

// The host and port an address names.
std::pair<std::optional<std::string>, std::optional<int>> origin_of(const std::string& url) {
  const http::UrlParts parts = http::parse_url(url);
  return {parts.hostname(), parts.port()};
}

// The client's failures are retried, except a refusal to connect: the address it refused will
// be refused again.
bool retryable_fetch_error(const std::exception& error) {
  return dynamic_cast<const http::HttpError*>(&error) != nullptr &&
         dynamic_cast<const http::HttpRefusedError*>(&error) == nullptr;
}

}  // namespace

std::string resolve_proxy_url(const Value& proxy) {
  if (proxy.is_string()) return proxy.get<std::string>();
  if (!proxy.is_object() || !proxy.contains("server")) throw KeyError("'server'");
  const std::string server = proxy["server"].get<std::string>();
  auto text_of = [&proxy](const char* key) {
    return proxy.contains(key) && proxy[key].is_string() ? proxy[key].get<std::string>() : "";
  };
  const std::string username = text_of("username");
  const std::string password = text_of("password");
  if (username.empty() || password.empty()) return server;
  http::UrlParts parts = http::parse_url(server);
  const std::optional<int> port = parts.port();
  std::string host = parts.hostname().value_or("");
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  parts.netloc =
      fmt::format("{}:{}@{}", encode_userinfo(username), encode_userinfo(password), host);
  if (port && *port != 0) {
    parts.netloc += fmt::format(":{}", *port);
  }
  return http::unparse_url(parts);
}

WebFetcher::WebFetcher(WebFetcherOptions options)
    : BaseScraper(options.timeout),
      options_(std::move(options)),
      user_agent_(options_.user_agent && !options_.user_agent->empty() ? *options_.user_agent
                                                                       : get_random_ua()),
      guard_(options_.guard ? options_.guard : UrlGuard::strict()) {}

async::Task<Value> WebFetcher::do_scrape(std::string url, Value cookies, Value proxy) {
  guard_->validate(url);
  co_return co_await fetch(std::move(url), std::move(cookies), std::move(proxy));
}

async::Task<std::vector<Value>> WebFetcher::do_search(std::string, int) {
  co_return std::vector<Value>{};
}

async::Task<Value> WebFetcher::fetch(std::string url, Value cookies, Value proxy) {
  co_return co_await internal::run_scrape_frame(
      {.backend = this,
       .guard = guard_,
       .cache = options_.cache,
       .robots_agent = options_.check_robots ? std::optional(user_agent_) : std::nullopt,
       .rate_limiter = &rate_limiter_,
       .retry = {.max_retries = options_.max_retries, .retryable = retryable_fetch_error}},
      url, [this, &url, &cookies, &proxy] { return fetch_once(url, cookies, proxy); });
}

async::Task<Value> WebFetcher::fetch_once(std::string url, Value cookies, Value proxy) const {
  http::HttpRequest request{
      .headers = {{"User-Agent", user_agent_}},
      .timeout_ms = timeout() * 1000.0,
      .address_policy = guard_,
      // Without a proxy of the caller's, connect directly: the guard must see the address the
      // page comes from, not an environment proxy's.
      .proxy = internal::is_no_proxy(proxy) ? std::string() : resolve_proxy_url(proxy),
  };
  const auto origin = origin_of(url);
  const auto caller_cookies = cookie_pairs(cookies);
  const http::HttpClient client;
  std::string current = url;
  auto get = [&](const std::string& address) {
    http::HttpRequest hop = request;
    hop.url = address;
    // The caller's cookies are for the host asked for, never for one a redirect leads to.
    if (origin_of(address) == origin) hop.cookies = caller_cookies;
    return client.stream(std::move(hop));
  };
  http::HttpStream response = co_await get(current);
  for (int redirects = 0; response.status >= 300 && response.status < 400; ++redirects) {
    const std::string location = response.headers.get("location").value_or("");
    if (location.empty()) break;
    if (redirects >= options_.max_redirects) {
      throw ValueError("too many redirects fetching " + http::url_for_display(url));
    }
    current = http::resolve_url(current, location);
    guard_->validate(current);
    response = co_await get(current);
  }
  const int status = response.status;
  if (status >= 400) {
    const bool retry_safe = response.body.retry_safe();
    const auto excerpt =
        co_await read_body(std::move(response), http::HttpStatusError::kMaxExcerptBytes);
    throw http::HttpStatusError(status, current, excerpt.value_or(""), retry_safe);
  }
  if (declared_length(response.headers.get("content-length").value_or("0")) >
      options_.max_response_size) {
    co_return Value::object();
  }
  std::optional<std::string> content_type = response.headers.get("content-type");
  std::optional<std::string> body =
      co_await read_body(std::move(response), options_.max_response_size);
  if (!body) co_return Value::object();
  // An image, an archive or a program is no page: there is nothing to parse or keep.
  std::optional<std::string> page = internal::page_text(*body, content_type);
  if (!page) co_return Value::object();
  std::string html = std::move(*page);
  const internal::HtmlTree tree = internal::parse_html(html, options_.html_limits);
  if (tree.truncated()) internal::warn_truncated(url, options_.html_limits);
  std::string text =
      internal::subtree_text(tree.root(), {"script", "style", "nav", "footer", "header"});
  co_return Value{{"url", url},
                  {"html", std::move(html)},
                  {"text", korvel::host::unicode::repair_utf8(text)},
                  {"status_code", status}};
}

}  // namespace korvel::infrastructure::web
