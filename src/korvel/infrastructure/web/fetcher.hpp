// `WebFetcher`: reads a page with plain HTTP requests, without a browser.
//
//   WebFetcher fetcher({.cache = shared_cache});
//   Value page = co_await fetcher.fetch("https://example.com/article");
//   if (!page.empty()) use(page["text"]);   // keys "url", "html", "text", "status_code"
//
// One fetch is the guarded scrape frame: the address guard (a refusal raises ValueError), the
// cache, the robots rules, this fetcher's per-host rate limit, then attempts with retries. An
// attempt follows redirects itself, each hop checked by the guard before it is requested, and
// the guard also vets every address connected to. A page that declares or sends more than
// `max_response_size` bytes, a body that is no text (an image, an archive, a
// program), robots rules that forbid it, and a final failure (logged as the
// warning "scrape_failed") all give an empty map; an empty map is never cached. "html" is the body
// read in the character set the answer or the page declares.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/infrastructure/web/base.hpp"
#include "korvel/infrastructure/web/cache.hpp"
#include "korvel/infrastructure/web/html_limits.hpp"
#include "korvel/infrastructure/web/rate_limiter.hpp"
#include "korvel/infrastructure/web/ssrf.hpp"

namespace korvel::infrastructure::web {

struct WebFetcherOptions {
  // Seconds allowed to each request.
  double timeout = 30.0;
  // The "User-Agent" of every request and the robots agent; a random browser's when empty.
  std::optional<std::string> user_agent{};
  int max_retries = 3;
  // The largest page accepted, in bytes: declared (Content-Length) or received.
  long long max_response_size = 5'000'000;
  // A result cache, possibly shared with other back-ends.
  std::shared_ptr<WebCache> cache{};
  bool check_robots = true;
  // The most redirect hops one attempt follows.
  int max_redirects = 5;
  // Checks every address and every address connected to; the strict guard when none.
  std::shared_ptr<const UrlGuard> guard{};
  // How much of a page's markup is read for its "text".
  HtmlLimits html_limits{};
};

class WebFetcher : public BaseScraper {
 public:
  explicit WebFetcher(WebFetcherOptions options = {});

  // The page at `url`, or an empty map. Raises the guard's ValueError for a refused address,
  // and errors of the cache, and the robots check's error for a malformed address.
  async::Task<Value> fetch(std::string url, Value cookies = nullptr, Value proxy = nullptr);

  const std::string& user_agent() const noexcept { return user_agent_; }

 protected:
  // Guards `url`, then fetches it.
  async::Task<Value> do_scrape(std::string url, Value cookies, Value proxy) override;
  // Not supported: always an empty list.
  async::Task<std::vector<Value>> do_search(std::string query, int max_results) override;

 private:
  async::Task<Value> fetch_once(std::string url, Value cookies, Value proxy) const;

  WebFetcherOptions options_;
  std::string user_agent_;
  std::shared_ptr<const UrlGuard> guard_;
  RateLimiter rate_limiter_;
};

// The proxy URL for the HTTP client: `proxy` itself when it is text; otherwise the map's
// "server", with "username" and "password" (both non-empty, percent-encoded) put in front of its
// host. Raises KeyError for a map without "server".
std::string resolve_proxy_url(const Value& proxy);

}  // namespace korvel::infrastructure::web
