// `RateLimiter`: at most `max_per_second` grants per host in any sliding one-second window.
//
//   RateLimiter limiter;              // 5 per second per host
//   co_await limiter.acquire(host);   // returns when a request to `host` fits
//
// One lock serves every host and is held through the wait, so callers are granted strictly in
// the order they asked, whatever their host. Times are loop time. A cancelled call records
// nothing and releases the lock. A host whose newest grant has left the window is forgotten (it
// would count as never seen), whichever loop the calls run on, so what the limiter keeps follows
// the hosts of the last moments, not every host it ever met.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>

#include "korvel/async/event_loop.hpp"
#include "korvel/async/lock.hpp"
#include "korvel/async/task.hpp"
#include "korvel/host/text_hash.hpp"

namespace korvel::infrastructure::web {

class RateLimiter {
 public:
  explicit RateLimiter(int max_per_second = 5) : max_per_second_(max_per_second) {}
  ~RateLimiter();
  RateLimiter(const RateLimiter&) = delete;
  RateLimiter& operator=(const RateLimiter&) = delete;

  async::Task<void> acquire(std::string host);

  // How many hosts the limiter keeps grants of.
  std::size_t hosts_held() const noexcept { return timestamps_.size(); }

 private:
  double forget_idle_hosts(double now);
  void sweep_later(double now);
  bool sweep_timer_on_current_loop() const;

  int max_per_second_;
  // Per host, the loop times (seconds) of its recent grants, oldest first.
  host::TextHashMap<std::deque<double>> timestamps_;
  // The host count at which an acquire sweeps: twice what the last sweep left, so each host is
  // looked at a bounded number of times per grant.
  std::size_t sweep_at_ = 0;
  // Releases the hosts of a limiter that is no longer asked.
  async::TimerHandle sweep_timer_;
  bool sweep_pending_ = false;
  // The life of the loop the timer is set on: expired once that loop has ended (a loop that
  // ends with the timer pending never runs it, and the next one may take the same address).
  std::weak_ptr<const void> sweep_loop_;
  async::Lock lock_;
};

}  // namespace korvel::infrastructure::web
