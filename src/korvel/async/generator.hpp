// `Generator<T>`: an asynchronous generator, a coroutine that both awaits and yields.
//
//   korvel::async::Generator<std::string> lines(Stream stream) {
//     while (auto chunk = co_await stream.read()) co_yield *chunk;
//   }
//
//   auto source = lines(open_stream());
//   while (auto line = co_await source.next()) consume(*line);
//
// The generator starts on the first `next()` and runs inline in the consuming task (so a
// cancellation of the consumer surfaces inside the generator and ends it). Destroying or
// `close()`-ing it early destroys its frame: the destructors of its locals (closing a stream, say)
// run exactly once. Cleanup that must await belongs to the consumer, not to those destructors.
#pragma once

#include <coroutine>
#include <exception>
#include <optional>
#include <utility>

#include "korvel/async/internal/frame_pool.hpp"
#include "korvel/async/internal/misuse_check.hpp"

namespace korvel::async {

namespace internal {
[[noreturn]] void throw_generator_running();
}  // namespace internal

template <class T>
class [[nodiscard]] Generator {
 public:
  class promise_type;
  using Handle = std::coroutine_handle<promise_type>;

  Generator(Generator&& other) noexcept : coroutine_(std::exchange(other.coroutine_, {})) {}
  // Ends the generator held so far, as close() does (RuntimeError while a next() of it is in
  // progress; both generators are then left as they were).
  Generator& operator=(Generator&& other) {
    if (this != &other) {
      close();
      coroutine_ = std::exchange(other.coroutine_, {});
    }
    return *this;
  }
  // Destroying a generator while a next() of it is in progress aborts the process: its consumer
  // would wait for a frame that no longer exists.
  ~Generator() {
    if (coroutine_ && coroutine_.promise().running_) {
      internal::fail_misuse("a Generator was destroyed while a next() of it is in progress");
    }
    destroy();
  }

  class NextAwaiter;
  // `co_await gen.next()`: runs the generator to its next `co_yield` and returns the value, or
  // std::nullopt once it has finished (and on every call after). An exception escaping the
  // generator is thrown here once. Raises RuntimeError while another next() is in progress.
  NextAwaiter next() noexcept { return NextAwaiter(coroutine_); }

  // Ends the generator now, running the destructors of its locals; later next() calls return
  // std::nullopt. Raises RuntimeError when called while a next() is in progress.
  void close() {
    if (!coroutine_) return;
    if (coroutine_.promise().running_) internal::throw_generator_running();
    destroy();
  }

 private:
  explicit Generator(Handle coroutine) noexcept : coroutine_(coroutine) {}

  void destroy() noexcept {
    if (coroutine_) std::exchange(coroutine_, {}).destroy();
  }

  Handle coroutine_;
};

template <class T>
class Generator<T>::promise_type : public internal::PooledFrame {
 public:
  // Hands control back to the consumer: to the next() that resumed the generator when it got
  // there without suspending, else on to the consumer coroutine.
  struct YieldAwaiter {
    bool await_ready() const noexcept { return false; }
    std::coroutine_handle<> await_suspend(Handle generator) noexcept {
      promise_type& promise = generator.promise();
      promise.running_ = false;
      if (promise.inline_) return std::noop_coroutine();
      return promise.consumer_;
    }
    void await_resume() const noexcept {}
  };

  Generator get_return_object() noexcept { return Generator(Handle::from_promise(*this)); }
  std::suspend_always initial_suspend() const noexcept { return {}; }
  YieldAwaiter final_suspend() const noexcept { return {}; }
  YieldAwaiter yield_value(T value) {
    value_.emplace(std::move(value));
    return {};
  }
  void return_void() const noexcept {}
  void unhandled_exception() noexcept { error_ = std::current_exception(); }

 private:
  friend class Generator;
  friend class NextAwaiter;

  std::optional<T> value_;
  std::exception_ptr error_;
  std::coroutine_handle<> consumer_;
  bool inline_ = false;
  bool running_ = false;
};

template <class T>
class Generator<T>::NextAwaiter {
 public:
  explicit NextAwaiter(Handle generator) noexcept : generator_(generator) {}

  bool await_ready() const {
    if (!generator_ || generator_.done()) return true;
    if (generator_.promise().running_) internal::throw_generator_running();
    return false;
  }
  // Resumes the generator inline; it either yields or finishes during that call (continue at once)
  // or suspends in an await (the consumer suspends too, and the generator's next yield resumes it).
  bool await_suspend(std::coroutine_handle<> consumer) noexcept {
    promise_type& promise = generator_.promise();
    promise.consumer_ = consumer;
    promise.running_ = true;
    promise.inline_ = true;
    generator_.resume();
    promise.inline_ = false;
    return promise.running_;
  }
  std::optional<T> await_resume() {
    if (!generator_) return std::nullopt;
    promise_type& promise = generator_.promise();
    if (generator_.done()) {
      if (promise.error_) std::rethrow_exception(std::exchange(promise.error_, nullptr));
      return std::nullopt;
    }
    return std::exchange(promise.value_, std::nullopt);
  }

 private:
  Handle generator_;
};

}  // namespace korvel::async
