// `BrowserScraperOptions`: how the browser back-ends (PlaywrightScraper, NodriverScraper,
// CamoufoxScraper) are built, each from one of these.
//
//   BrowserScraperOptions options{.timeout = 20.0, .max_retries = 1};
//   options.cache = std::make_shared<WebCache>();
#pragma once

#include <memory>
#include <string>

#include "korvel/infrastructure/web/cache.hpp"
#include "korvel/infrastructure/web/html_limits.hpp"
#include "korvel/infrastructure/web/ssrf.hpp"

namespace korvel::infrastructure::web {

struct BrowserScraperOptions {
  // The browser runs without a window.
  bool headless = true;
  // Seconds allowed to each wait of an attempt (loading the page, its network going idle, or
  // reading it, as each back-end says).
  double timeout = 30.0;
  int max_retries = 3;
  // A result cache, possibly shared with other back-ends.
  std::shared_ptr<WebCache> cache{};
  bool check_robots = true;
  // Vets the address asked for and every request of the page; the strict guard when none.
  std::shared_ptr<const UrlGuard> guard{};
  // The browser's program; empty: the back-end's browser found on PATH.
  std::string executable{};
  // How much of the rendered page's markup `extract_smart` reads.
  HtmlLimits html_limits{};
};

}  // namespace korvel::infrastructure::web
