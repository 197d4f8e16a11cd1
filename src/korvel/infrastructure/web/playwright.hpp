// `PlaywrightScraper`: loads a page in headless Chromium, lets it run until its document has
// loaded and its network has gone quiet, and returns its title and main text.
//
//   PlaywrightScraper scraper({.timeout = 20.0, .cache = shared_cache});
//   Value page = co_await scraper.scrape("https://example.com/app", cookies);
//   if (!page.empty()) use(page["title"], page["text"]);  // the map of extract_smart
//
// One scrape is the guarded scrape frame (the address guard raises; robots rules for this
// scraper's user agent; every failure retried, then logged as "scrape_failed" with an empty map).
// Each attempt launches its own browser with a new empty profile and ends it on every path. Every
// request the page makes is vetted by the guard first, and failed when refused. The browser is
// the system's Chromium; when none is installed every attempt fails.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "korvel/infrastructure/web/base.hpp"
#include "korvel/infrastructure/web/browser_scraper_options.hpp"

namespace korvel::infrastructure::web {

class PlaywrightScraper : public BaseScraper {
 public:
  // Draws the user agent of all this instance's page loads and robots checks. `timeout` bounds
  // loading the page and, again, the wait for its network to go idle.
  explicit PlaywrightScraper(BrowserScraperOptions options = {});

  const std::string& user_agent() const noexcept { return user_agent_; }

 protected:
  // The extract_smart map of the rendered page, or an empty map. `cookies`: cookie records
  // ("name", "value", and "url" or "domain" and "path"), all set before the page loads. `proxy`:
  // a proxy URL, or a map with "server" and optionally "bypass", "username" and "password".
  async::Task<Value> do_scrape(std::string url, Value cookies, Value proxy) override;
  // Not supported: always an empty list.
  async::Task<std::vector<Value>> do_search(std::string query, int max_results) override;

 private:
  async::Task<Value> load_once(std::string url, Value cookies, Value proxy) const;

  BrowserScraperOptions options_;
  std::string user_agent_;
  std::shared_ptr<const UrlGuard> guard_;
};

}  // namespace korvel::infrastructure::web
