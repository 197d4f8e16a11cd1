// `Completion<T>`: a one-shot result that a callback delivers and one task awaits, the bridge
// from callback-driven APIs (a C library's completion callback, a readiness callback) to
// coroutines.
//
//   korvel::async::Completion<std::string> done;
//   auto id = start_transfer(url, [done](std::string body) mutable {
//     done.complete(std::move(body));
//   });
//   done.on_cancel([id] { abort_transfer(id); });  // the awaiting task was cancelled
//   std::string body = co_await done;
//
// Copies share the one result, so a callback can hold a copy. Loop-thread only: a callback
// running on another thread hands over through `call_soon_threadsafe`.
#pragma once

#include <concepts>
#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

#include "korvel/async/callback.hpp"
#include "korvel/async/internal/completion_state.hpp"

namespace korvel::async {

template <class T = void>
class Completion {
 public:
  Completion() : state_(std::make_shared<internal::CompletionState<T>>()) {}

  // Delivers the value and wakes the awaiting task. False, with no effect, when the completion
  // was already completed or failed, or its awaiting task has stopped waiting.
  template <class V = T>
  requires(!std::is_void_v<V>) bool complete(std::type_identity_t<V> value) {
    if (!state_->open()) return false;
    state_->result.set_value(std::move(value));
    state_->settle();
    return true;
  }
  template <class V = T>
  requires std::is_void_v<V>
  bool complete() {
    if (!state_->open()) return false;
    state_->settle();
    return true;
  }

  // Delivers an error: the await raises it. Same return as complete().
  bool fail(std::exception_ptr error) {
    if (!state_->open()) return false;
    state_->result.set_error(std::move(error));
    state_->settle();
    return true;
  }
  template <class E>
  requires std::derived_from<E, std::exception>
  bool fail(E error) { return fail(std::make_exception_ptr(std::move(error))); }

  // `callback` runs once if the awaiting task stops waiting before the result was delivered (it
  // was cancelled, or its coroutine destroyed): the place to abort the operation so that nothing
  // calls back into a task that has gone. Runs at once when that already happened; dropped once
  // the result is delivered. Replaces an earlier callback.
  void on_cancel(Callback callback) {
    state_->on_cancel = std::move(callback);
    if (state_->abandoned) internal::run_cancel_callback(state_->on_cancel);
  }

  // Suspends until the result is delivered (at once when it already was) and returns the value
  // or raises the error. A cancellation of the awaiting task raises CancelledError at once and
  // runs the on_cancel callback. Awaited once: a second await raises RuntimeError.
  internal::CompletionWait<T> operator co_await() const noexcept {
    return internal::CompletionWait<T>(state_);
  }

 private:
  std::shared_ptr<internal::CompletionState<T>> state_;
};

}  // namespace korvel::async
