#include "korvel/infrastructure/web/rate_limiter.hpp"

#include <algorithm>
#include <limits>

#include "korvel/async/sleep.hpp"

namespace korvel::infrastructure::web {

namespace {

constexpr double kWindowSeconds = 1.0;
// Sweeps by timer come at most this often, so a steady stream of hosts costs a bounded number of
// looks per grant.
constexpr double kSweepSpacingSeconds = 0.1;
// Below this many hosts an acquire does not sweep.
constexpr std::size_t kFewestToSweep = 64;

double now_seconds() { return async::current_loop().time() / 1000.0; }

// One per loop, gone with it: what tells a loop from an ended one at the same address.
struct LoopLife {
  std::shared_ptr<const void> token = std::make_shared<char>();
};

const std::shared_ptr<const void>& current_loop_life() {
  return async::current_loop().service<LoopLife>().token;
}

}  // namespace

RateLimiter::~RateLimiter() { sweep_timer_.cancel(); }

async::Task<void> RateLimiter::acquire(std::string host) {
  auto held = co_await lock_.scoped();
  const double now = now_seconds();
  if (timestamps_.size() >= sweep_at_) forget_idle_hosts(now);
  std::deque<double>* grants = &timestamps_[host];
  while (!grants->empty() && now - grants->front() >= kWindowSeconds) grants->pop_front();
  if (static_cast<long>(grants->size()) >= max_per_second_ && !grants->empty()) {
    const double wait = kWindowSeconds - (now - grants->front());
    if (wait > 0) {
      co_await async::sleep(wait * 1000.0);
      // A sweep during the sleep may have forgotten the host, whose grants had all gone by then.
      grants = &timestamps_[host];
    }
  }
  const double granted = now_seconds();
  grants->push_back(granted);
  if (!sweep_pending_ || !sweep_timer_on_current_loop()) sweep_later(granted);
}

bool RateLimiter::sweep_timer_on_current_loop() const {
  return sweep_loop_.lock() == current_loop_life();
}

// Drops every host whose newest grant is a window old (its list would prune to nothing) and
// answers the oldest newest grant of those kept.
double RateLimiter::forget_idle_hosts(double now) {
  const std::size_t buckets = timestamps_.bucket_count();
  double oldest_newest = std::numeric_limits<double>::infinity();
  std::erase_if(timestamps_, [now, &oldest_newest](const auto& entry) {
    const std::deque<double>& grants = entry.second;
    if (grants.empty() || now - grants.back() >= kWindowSeconds) return true;
    oldest_newest = std::min(oldest_newest, grants.back());
    return false;
  });
  if (timestamps_.size() * 4 < buckets) timestamps_.rehash(0);
  sweep_at_ = std::max(kFewestToSweep, timestamps_.size() * 2);
  return oldest_newest;
}

// While any host is held, sweeps again once the oldest of the newest grants leaves the window.
void RateLimiter::sweep_later(double now) {
  sweep_pending_ = false;
  const double oldest_newest = forget_idle_hosts(now);
  if (timestamps_.empty()) return;
  const double due = std::max(oldest_newest + kWindowSeconds, now + kSweepSpacingSeconds);
  sweep_pending_ = true;
  sweep_loop_ = current_loop_life();
  sweep_timer_.cancel();
  sweep_timer_ = async::current_loop().call_later((due - now) * 1000.0,
                                                  [this] { sweep_later(now_seconds()); });
}

}  // namespace korvel::infrastructure::web
