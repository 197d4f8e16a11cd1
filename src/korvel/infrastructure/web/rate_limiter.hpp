// `RateLimiter`: at most `max_per_second` grants per host in any sliding one-second window.
//
//   RateLimiter limiter;              // 5 per second per host
//   co_await limiter.acquire(host);   // returns when a request to `host` fits
//
// One lock serves every host and is held through the wait, so callers are granted strictly in
// the order they asked, whatever their host. Times are loop time. A cancelled call records
// nothing and releases the lock.
#pragma once

#include <deque>
#include <string>

#include "korvel/async/lock.hpp"
#include "korvel/async/task.hpp"
#include "korvel/host/text_hash.hpp"

namespace korvel::infrastructure::web {

class RateLimiter {
 public:
  explicit RateLimiter(int max_per_second = 5) : max_per_second_(max_per_second) {}

  async::Task<void> acquire(std::string host);

 private:
  int max_per_second_;
  // Per host, the loop times (seconds) of its recent grants, oldest first.
  host::TextHashMap<std::deque<double>> timestamps_;
  async::Lock lock_;
};

}  // namespace korvel::infrastructure::web
