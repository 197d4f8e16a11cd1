#include "korvel/infrastructure/web/playwright.hpp"

#include <utility>

#include "korvel/infrastructure/web/internal/browser_attempt.hpp"
#include "korvel/infrastructure/web/internal/browser_options.hpp"
#include "korvel/infrastructure/web/internal/chromium.hpp"
#include "korvel/infrastructure/web/internal/scrape_frame.hpp"
#include "korvel/infrastructure/web/user_agents.hpp"

namespace korvel::infrastructure::web {

namespace {

// The page's HTML once its document has loaded and its network has gone idle.
async::Task<std::string> render(internal::ChromiumBrowser& browser, std::string url, Value cookies,
                                double timeout_ms) {
  const std::string context = co_await browser.new_context();
  if (cookies.is_array() && !cookies.empty()) co_await browser.add_cookies(cookies, context);
  const std::string page = co_await browser.new_page(context);
  co_await internal::within(browser.navigate(page, url, "DOMContentLoaded"), timeout_ms,
                            "loading the page");
  co_await internal::within(browser.wait_for_lifecycle(page, "networkIdle"), timeout_ms,
                            "waiting for the page's network to go idle");
  co_return co_await browser.content(page);
}

}  // namespace

PlaywrightScraper::PlaywrightScraper(BrowserScraperOptions options)
    : BaseScraper(options.timeout),
      options_(std::move(options)),
      user_agent_(get_random_chrome_ua()),
      guard_(options_.guard ? options_.guard : UrlGuard::strict()) {}

async::Task<Value> PlaywrightScraper::do_scrape(std::string url, Value cookies, Value proxy) {
  co_return co_await internal::run_scrape_frame(
      {.backend = this,
       .guard = guard_,
       .cache = options_.cache,
       .robots_agent = options_.check_robots ? std::optional(user_agent_) : std::nullopt,
       .retry = {.max_retries = options_.max_retries}},
      url, [this, &url, &cookies, &proxy] { return load_once(url, cookies, proxy); });
}

async::Task<std::vector<Value>> PlaywrightScraper::do_search(std::string, int) {
  co_return std::vector<Value>{};
}

async::Task<Value> PlaywrightScraper::load_once(std::string url, Value cookies, Value proxy) const {
  internal::ChromiumLaunch launch{.executable = options_.executable,
                                  .headless = options_.headless,
                                  .user_agent = user_agent_,
                                  .proxy = internal::proxy_settings(proxy),
                                  .guard = guard_,
                                  .vetted_url = url};
  auto browser = co_await internal::ChromiumBrowser::launch(std::move(launch));
  const std::string html = co_await internal::read_then_close(
      *browser, render(*browser, url, std::move(cookies), timeout() * 1000.0));
  co_return extract_smart(html, url, options_.html_limits);
}

}  // namespace korvel::infrastructure::web
