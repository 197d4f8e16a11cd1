#include "korvel/infrastructure/web/nodriver.hpp"

#include <utility>

#include "korvel/infrastructure/web/internal/browser_attempt.hpp"
#include "korvel/infrastructure/web/internal/browser_options.hpp"
#include "korvel/infrastructure/web/internal/chromium.hpp"
#include "korvel/infrastructure/web/internal/scrape_frame.hpp"

namespace korvel::infrastructure::web {

namespace {

// The page's HTML once it has loaded, the cookies set one by one before.
async::Task<std::string> open_and_read(internal::ChromiumBrowser& browser, std::string url,
                                       Value cookies, double timeout_ms) {
  if (cookies.is_array()) {
    for (const Value& cookie : cookies) co_await browser.add_cookies(Value::array({cookie}), {});
  }
  const std::string page = co_await browser.new_page({});
  co_await internal::within(browser.navigate(page, url, "load"), timeout_ms, "opening the page");
  co_return co_await internal::within(browser.content(page), timeout_ms, "reading the page");
}

}  // namespace

NodriverScraper::NodriverScraper(BrowserScraperOptions options)
    : BaseScraper(options.timeout),
      options_(std::move(options)),
      guard_(options_.guard ? options_.guard : UrlGuard::strict()) {}

async::Task<Value> NodriverScraper::do_scrape(std::string url, Value cookies, Value proxy) {
  co_return co_await internal::run_scrape_frame(
      {.backend = this,
       .guard = guard_,
       .cache = options_.cache,
       .robots_agent = options_.check_robots ? std::optional<std::string>("*") : std::nullopt,
       .retry = {.max_retries = options_.max_retries}},
      url, [this, &url, &cookies, &proxy] { return load_once(url, cookies, proxy); });
}

async::Task<std::vector<Value>> NodriverScraper::do_search(std::string, int) {
  co_return std::vector<Value>{};
}

async::Task<Value> NodriverScraper::load_once(std::string url, Value cookies, Value proxy) const {
  internal::ChromiumLaunch launch{.executable = options_.executable,
                                  .headless = options_.headless,
                                  .guard = guard_,
                                  .vetted_url = url};
  // Of a proxy map only its server is taken.
  if (const auto settings = internal::proxy_settings(proxy)) {
    launch.proxy = internal::ProxySettings{.server = settings->server};
  }
  auto browser = co_await internal::ChromiumBrowser::launch(std::move(launch));
  const std::string html = co_await internal::read_then_close(
      *browser, open_and_read(*browser, url, std::move(cookies), timeout() * 1000.0));
  co_return extract_smart(html, url, options_.html_limits);
}

}  // namespace korvel::infrastructure::web
