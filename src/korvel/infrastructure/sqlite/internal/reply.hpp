// A loop's wait for an answer from a store's thread.
#pragma once

#include <mutex>

#include "korvel/async/callback.hpp"
#include "korvel/async/completion.hpp"
#include "korvel/async/event_loop.hpp"

namespace korvel::infrastructure::sqlite::internal {

// Made on the loop thread, for one waiter, and counted there as a job in flight until it is
// answered or abandoned. The answer goes to the loop only while the waiter still waits, and is
// handed over under a lock the waiter takes when it stops waiting: a loop whose last waiter has
// gone (and which may end) is never posted to.
class Reply {
 public:
  Reply();
  ~Reply();
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;

  // The store's thread: wakes the waiter on its loop, unless it has stopped waiting.
  void answer();
  // The loop thread: the waiter stops waiting; later answers are dropped.
  void abandon();
  // The loop thread: `withdraw` runs when the waiter stops waiting before the answer (it was
  // cancelled, or its coroutine destroyed), after `abandon`.
  void on_abandon(async::Callback withdraw);

  // Suspends until `answer`; CancelledError when the awaiting task is cancelled meanwhile.
  auto operator co_await() const noexcept { return done_.operator co_await(); }

 private:
  enum class State : unsigned char { waiting, answered, abandoned };

  async::EventLoop& loop_;
  async::Completion<> done_;
  std::mutex mutex_;
  State state_ = State::waiting;
};

}  // namespace korvel::infrastructure::sqlite::internal
