#include "korvel/infrastructure/web/rate_limiter.hpp"

#include "korvel/async/event_loop.hpp"
#include "korvel/async/sleep.hpp"

namespace korvel::infrastructure::web {

namespace {
double now_seconds() { return async::current_loop().time() / 1000.0; }
}  // namespace

async::Task<void> RateLimiter::acquire(std::string host) {
  auto held = co_await lock_.scoped();
  const double now = now_seconds();
  std::deque<double>& grants = timestamps_[host];
  while (!grants.empty() && now - grants.front() >= 1.0) grants.pop_front();
  if (static_cast<long>(grants.size()) >= max_per_second_ && !grants.empty()) {
    const double wait = 1.0 - (now - grants.front());
    if (wait > 0) co_await async::sleep(wait * 1000.0);
  }
  grants.push_back(now_seconds());
}

}  // namespace korvel::infrastructure::web
