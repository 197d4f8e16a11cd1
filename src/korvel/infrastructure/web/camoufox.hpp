// `CamoufoxScraper`: loads a page in headless Firefox, optionally with the caller's locale and
// time zone, lets it run until its document has loaded and its network has gone quiet, and
// returns its title and main text.
//
//   CamoufoxScraper scraper({.timeout = 20.0});
//   Value page = co_await scraper.scrape("https://example.com/app", nullptr, nullptr,
//                                        {.locale = "de-DE", .timezone = "Europe/Berlin"});
//   if (!page.empty()) use(page["title"], page["text"]);  // the map of extract_smart
//
// One scrape is the guarded scrape frame (the address guard raises; robots rules for every agent,
// "*"; every failure retried, then logged as "scrape_failed" with an empty map). Each attempt
// launches its own browser with a new empty profile and ends it on every path. Every request the
// page makes is vetted by the guard first, and failed when refused. The browser is the system's
// Firefox: nothing is downloaded, and when none is installed every attempt fails. "humanize" and
// "geoip" need a hardened browser build that is not available, and are refused.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/infrastructure/web/base.hpp"
#include "korvel/infrastructure/web/browser_scraper_options.hpp"

namespace korvel::infrastructure::web {

// How the browser presents itself for one scrape.
struct BrowserPersona {
  std::optional<std::string> locale{};    // "de-DE": the languages pages are asked in
  std::optional<std::string> timezone{};  // "Europe/Berlin"
  bool humanize = false;                  // refused: needs the hardened build
  bool geoip = false;                     // refused: needs the hardened build
};

class CamoufoxScraper : public BaseScraper {
 public:
  // `timeout` bounds loading the page and, again, the wait for its network to go idle.
  explicit CamoufoxScraper(BrowserScraperOptions options = {});

  // The extract_smart map of the rendered page, or an empty map. `cookies`: cookie records
  // ("name", "value", and "url" or "domain"; optionally "path", "secure", "httpOnly", "sameSite",
  // "expires"), set before the page loads. `proxy`: a proxy URL, or a map with "server" and
  // optionally "bypass", "username" and "password". Raises the guard's ValueError, and
  // ValueError for `humanize` or `geoip`.
  async::Task<Value> scrape(std::string url, Value cookies = nullptr, Value proxy = nullptr,
                            BrowserPersona persona = {});

  // The options of one launch: "headless", then "locale", "timezone", "humanize", "geoip" and
  // "proxy" (a map with "server") where given.
  Value launch_options(const BrowserPersona& persona, const Value& proxy) const;

  // Whether the browser's program has been found by an attempt of this instance.
  bool browser_installed() const noexcept { return browser_installed_; }

 protected:
  async::Task<Value> do_scrape(std::string url, Value cookies, Value proxy) override;
  // Not supported: always an empty list.
  async::Task<std::vector<Value>> do_search(std::string query, int max_results) override;

 private:
  void ensure_browser();
  async::Task<Value> load_once(std::string url, Value cookies, Value launch);

  BrowserScraperOptions options_;
  std::shared_ptr<const UrlGuard> guard_;
  bool browser_installed_ = false;
};

}  // namespace korvel::infrastructure::web
