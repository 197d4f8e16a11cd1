// The web back-ends in one include: BaseScraper, CamoufoxScraper, DuckDuckGoSearch,
// NodriverScraper, PlaywrightScraper, WebCache and WebFetcher, all in
// `korvel::infrastructure::web`. The guard (`validate_url`, web/ssrf.hpp), `with_retry`
// (web/retry.hpp), `RateLimiter` (web/rate_limiter.hpp), `is_allowed` (web/robots.hpp),
// `extract_smart` and `logger` (web/base.hpp) and the user-agent pools (web/user_agents.hpp) are
// reached through their own headers.
//
//   #include "korvel/infrastructure/web.hpp"
//   using namespace korvel::infrastructure::web;
//   auto cache = std::make_shared<WebCache>();
//   WebFetcher fetcher({.cache = cache});
//   Value page = co_await fetcher.fetch("https://example.com/");
//   Value rendered = co_await PlaywrightScraper({.cache =
//   cache}).scrape("https://example.com/app"); auto hits = co_await
//   DuckDuckGoSearch().search("korvel", 5);
#pragma once

#include "korvel/infrastructure/web/base.hpp"        // IWYU pragma: export
#include "korvel/infrastructure/web/cache.hpp"       // IWYU pragma: export
#include "korvel/infrastructure/web/camoufox.hpp"    // IWYU pragma: export
#include "korvel/infrastructure/web/duckduckgo.hpp"  // IWYU pragma: export
#include "korvel/infrastructure/web/fetcher.hpp"     // IWYU pragma: export
#include "korvel/infrastructure/web/nodriver.hpp"    // IWYU pragma: export
#include "korvel/infrastructure/web/playwright.hpp"  // IWYU pragma: export
