// `NodriverScraper`: opens a page in a locally started Chrome (or Chromium), reads its HTML once
// the page has loaded and returns its title and main text.
//
//   NodriverScraper scraper({.timeout = 20.0});
//   Value page = co_await scraper.scrape("https://example.com/app");
//   if (!page.empty()) use(page["title"], page["text"]);  // the map of extract_smart
//
// One scrape is the guarded scrape frame (the address guard raises; robots rules for every agent,
// "*"; every failure retried, then logged as "scrape_failed" with an empty map). Each attempt
// starts its own browser with a new empty profile and stops it on every path; the browser sends
// its own user agent. Every request the page makes is vetted by the guard first, and failed when
// refused. When no browser is installed every attempt fails.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "korvel/infrastructure/web/base.hpp"
#include "korvel/infrastructure/web/browser_scraper_options.hpp"

namespace korvel::infrastructure::web {

class NodriverScraper : public BaseScraper {
 public:
  // `timeout` bounds opening the page and, again, reading its HTML.
  explicit NodriverScraper(BrowserScraperOptions options = {});

 protected:
  // The extract_smart map of the page, or an empty map. `cookies`: cookie records ("name",
  // "value", and "url" or "domain" and "path"), set one by one before the page opens. `proxy`:
  // a proxy URL, or a map of which only "server" is read.
  async::Task<Value> do_scrape(std::string url, Value cookies, Value proxy) override;
  // Not supported: always an empty list.
  async::Task<std::vector<Value>> do_search(std::string query, int max_results) override;

 private:
  async::Task<Value> load_once(std::string url, Value cookies, Value proxy) const;

  BrowserScraperOptions options_;
  std::shared_ptr<const UrlGuard> guard_;
};

}  // namespace korvel::infrastructure::web
