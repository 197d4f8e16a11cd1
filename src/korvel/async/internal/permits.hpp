// FIFO permits: the core shared by Lock and Semaphore, and the guard that gives one back.
#pragma once

#include <cstdint>
#include <utility>

#include "korvel/async/internal/list.hpp"
#include "korvel/async/internal/misuse_check.hpp"
#include "korvel/async/internal/wait_node.hpp"
#include "korvel/async/task.hpp"

namespace korvel::async::internal {

// A count of permits with a FIFO queue of waiters. Releasing hands the permit straight to the
// longest waiter, so a later arrival cannot overtake it, and a waiter cancelled while queued leaves
// without taking one.
class Permits {
 public:
  // `name` (the primitive's, e.g. "Lock") names it in misuse reports.
  Permits(std::int64_t available, const char* name) noexcept : available_(available), name_(name) {}
  Permits(const Permits&) = delete;
  Permits& operator=(const Permits&) = delete;
  ~Permits() { check_no_waiters(waiters_, name_); }

  // Takes a permit, waiting behind earlier waiters; CancelledError when cancelled while waiting.
  Task<void> acquire();
  // Gives a permit back: to the first waiter, or to the count.
  void release();
  std::int64_t available() const noexcept { return available_; }

 private:
  IntrusiveList<QueuedWait> waiters_;
  std::int64_t available_;
  const char* name_;
  ThreadAffinity affinity_;
};

// Calls `release()` on what it holds when it goes away. Movable.
template <class Holdable>
class [[nodiscard]] Held {
 public:
  explicit Held(Holdable& held) noexcept : held_(&held) {}
  Held(Held&& other) noexcept : held_(std::exchange(other.held_, nullptr)) {}
  Held& operator=(Held&& other) noexcept {
    if (this != &other) {
      release();
      held_ = std::exchange(other.held_, nullptr);
    }
    return *this;
  }
  ~Held() { release(); }

  // Releases now rather than at the end of the scope.
  void release() {
    if (held_ != nullptr) std::exchange(held_, nullptr)->release();
  }

 private:
  Holdable* held_;
};

// Acquires `holdable` (a Lock or Semaphore) and returns a guard that releases it.
template <class Holdable>
Task<Held<Holdable>> acquire_held(Holdable* holdable) {
  co_await holdable->acquire();
  co_return Held<Holdable>(*holdable);
}

}  // namespace korvel::async::internal
