// The fixed sequence around one page request, shared by the page back-ends: the address guard
// (its refusal raises), a cache hit, the robots rules (a refusal is an empty map), the per-host
// wait, the attempts through with_retry, and on a final failure the warning "scrape_failed" and an
// empty map; a non-empty result is cached.
//
//   co_return co_await run_scrape_frame(
//       {.backend = this, .guard = guard_, .cache = cache_, .robots_agent = "*"}, url,
//       [&] { return load_page(url); });
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "korvel/async/task.hpp"
#include "korvel/async/wait_for.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/value.hpp"
#include "korvel/infrastructure/web/base.hpp"
#include "korvel/infrastructure/web/cache.hpp"
#include "korvel/infrastructure/web/rate_limiter.hpp"
#include "korvel/infrastructure/web/retry.hpp"
#include "korvel/infrastructure/web/ssrf.hpp"

namespace korvel::infrastructure::web::internal {

struct ScrapeFrame {
  // Names the back-end in "scrape_failed".
  const BaseScraper* backend = nullptr;
  std::shared_ptr<const UrlGuard> guard{};
  std::shared_ptr<WebCache> cache{};
  // The agent whose robots rules apply; none: robots rules are not consulted.
  std::optional<std::string> robots_agent{};
  // Waited on once per call, before the first attempt; none: no wait.
  RateLimiter* rate_limiter = nullptr;
  RetryOptions retry{};
};

// The page at `url` as `attempt` (called afresh for each try) gives it, or an empty map. Raises
// the guard's ValueError, and errors of the cache and the robots check.
async::Task<Value> run_scrape_frame(ScrapeFrame frame, std::string url,
                                    std::function<async::Task<Value>()> attempt);

[[noreturn]] void throw_took_too_long(const std::string& what, double ms);

// The value of `step`, or TimeoutError naming `what` once `ms` milliseconds have passed.
template <class T>
async::Task<T> within(async::Task<T> step, double ms, std::string what) {
  try {
    co_return co_await async::wait_for(std::move(step), ms);
  } catch (const TimeoutError&) {
    throw_took_too_long(what, ms);
  }
}

}  // namespace korvel::infrastructure::web::internal
