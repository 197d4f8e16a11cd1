// Hands a loop's lock back from a worker thread.
#pragma once

#include <memory>

#include "korvel/async/event_loop.hpp"
#include "korvel/async/lock.hpp"

namespace korvel::infrastructure::sqlite::internal {

// Releases `lock` on `loop` when destroyed, from whichever thread destroys it: the worker's body
// owns it, so the lock goes back when the body ends, also when its caller has stopped waiting.
class LockRelease {
 public:
  LockRelease(async::EventLoop& loop, std::shared_ptr<async::Lock> lock)
      : loop_(loop), lock_(std::move(lock)) {}
  ~LockRelease();
  LockRelease(const LockRelease&) = delete;
  LockRelease& operator=(const LockRelease&) = delete;

 private:
  async::EventLoop& loop_;
  std::shared_ptr<async::Lock> lock_;
};

}  // namespace korvel::infrastructure::sqlite::internal
