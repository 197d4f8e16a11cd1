// The loop service that ends and reaps the children nobody waits for any more (their Process was
// dropped, or the task waiting for them was cancelled), so none is left running or a zombie.
#pragma once

#include <memory>

#include "korvel/async/event_loop.hpp"
#include "korvel/host/hash_tables.hpp"
#include "korvel/infrastructure/process/internal/child.hpp"

namespace korvel::infrastructure::process::internal {

class Reaper {
 public:
  explicit Reaper(async::EventLoop& loop) noexcept : loop_(loop) {}
  // Kills what is left and reaps it; SIGKILL ends a process at once, so the wait is short.
  ~Reaper();
  Reaper(const Reaper&) = delete;
  Reaper& operator=(const Reaper&) = delete;

  // Sends SIGTERM to `child`, SIGKILL once its grace period has passed, and reaps it when it
  // ends. Does nothing for a child already reaped or already handed over. Raises when the
  // system refuses (the child is then untouched).
  void end(const std::shared_ptr<Child>& child);

 private:
  struct Ending {
    std::shared_ptr<Child> child;
    async::TimerHandle kill_timer;
  };

  void reap_if_ended(int watch_fd);

  async::EventLoop& loop_;
  // By a duplicate of the child's pidfd: a task may still wait on the original.
  host::HashMap<int, Ending> ending_;
};

// Ends `child` without blocking the loop when it still runs; on a thread without its loop (the
// loop is gone), or when the reaper cannot take it, kills and reaps it at once.
void end_child(std::shared_ptr<Child> child, async::EventLoop* loop) noexcept;

}  // namespace korvel::infrastructure::process::internal
