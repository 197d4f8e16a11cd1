#include "korvel/infrastructure/web/internal/scrape_frame.hpp"

#include <fmt/format.h>

#include <exception>
#include <utility>

#include "korvel/async/wait_for.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/type_ref.hpp"
#include "korvel/infrastructure/http/url.hpp"
#include "korvel/infrastructure/web/robots.hpp"

namespace korvel::infrastructure::web::internal {

async::Task<Value> run_scrape_frame(ScrapeFrame frame, std::string url,
                                    std::function<async::Task<Value>()> attempt) {
  frame.guard->validate(url);
  if (frame.cache) {
    if (auto cached = co_await frame.cache->get(url); cached && !cached->empty()) {
      co_return *cached;
    }
  }
  if (frame.robots_agent &&
      !co_await is_allowed(url, *frame.robots_agent, {.guard = frame.guard})) {
    co_return Value::object();
  }
  if (frame.rate_limiter != nullptr) {
    co_await frame.rate_limiter->acquire(http::parse_url(url).hostname().value_or(""));
  }
  Value result;
  try {
    result = co_await with_retry(attempt, std::move(frame.retry));
  } catch (const std::exception& error) {
    logger().warning("scrape_failed", {{"url", http::url_for_display(url)},
                                       {"error", error.what()},
                                       {"backend", host::type_ref_of(*frame.backend).name()}});
    co_return Value::object();
  }
  if (frame.cache && !result.empty()) co_await frame.cache->set(url, result);
  co_return result;
}

void throw_took_too_long(const std::string& what, double ms) {
  throw TimeoutError(fmt::format("{} took longer than {} ms", what, ms));
}

}  // namespace korvel::infrastructure::web::internal
