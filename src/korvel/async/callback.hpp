// `Callback`: a move-only `void()` callable, the unit of work an event loop runs.
//
// Unlike std::function it accepts move-only lambdas, so a callback can own what it works on:
//
//   loop.call_soon([buffer = std::move(buffer)] { consume(buffer); });
#pragma once

#include <concepts>
#include <memory>
#include <type_traits>
#include <utility>

namespace korvel::async {

// A move-only, type-erased `void()` callable. An empty Callback must not be called.
class Callback {
 public:
  Callback() noexcept = default;

  template <class F>
  requires(!std::same_as<std::decay_t<F>, Callback> && std::invocable<std::decay_t<F>&>)
      Callback(F&& function)  // NOLINT(google-explicit-constructor): any callable converts
      : impl_(std::make_unique<Impl<std::decay_t<F>>>(std::forward<F>(function))) {}

  void operator()() { impl_->call(); }
  explicit operator bool() const noexcept { return impl_ != nullptr; }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void call() = 0;
  };
  template <class F>
  struct Impl final : Base {
    explicit Impl(F&& f) : function(std::move(f)) {}
    explicit Impl(const F& f) : function(f) {}
    void call() override { function(); }
    F function;
  };

  std::unique_ptr<Base> impl_;
};

}  // namespace korvel::async
