// `Callback`: a move-only `void()` callable, the unit of work an event loop runs.
//
// Unlike std::function it accepts move-only lambdas, so a callback can own what it works on:
//
//   loop.call_soon([buffer = std::move(buffer)] { consume(buffer); });
//
// A callable of up to three pointers (a lambda capturing `this`, a handle, a shared_ptr) is kept
// inside the Callback itself, so scheduling it allocates nothing; larger ones go to the heap.
#pragma once

#include <concepts>
#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace korvel::async {

// A move-only, type-erased `void()` callable. An empty Callback must not be called; a moved-from
// one is empty.
class Callback {
 public:
  Callback() noexcept = default;

  template <class F>
  requires(!std::same_as<std::decay_t<F>, Callback> && std::invocable<std::decay_t<F>&>)
      Callback(F&& function)  // NOLINT(google-explicit-constructor): any callable converts
  {
    using Function = std::decay_t<F>;
    if constexpr (fits_inline<Function>()) {
      ::new (static_cast<void*>(storage_)) Function(std::forward<F>(function));
      ops_ = &kInlineOps<Function>;
    } else {
      ::new (static_cast<void*>(storage_)) Function*(new Function(std::forward<F>(function)));
      ops_ = &kHeapOps<Function>;
    }
  }

  Callback(Callback&& other) noexcept { take(other); }
  // The new callable is in place before the old one is destroyed, so a destructor that looks at
  // this Callback finds a valid one.
  Callback& operator=(Callback&& other) noexcept {
    if (this != &other) {
      Callback old(std::move(*this));
      take(other);
    }
    return *this;
  }
  Callback(const Callback&) = delete;
  Callback& operator=(const Callback&) = delete;
  ~Callback() {
    if (ops_ != nullptr) ops_->destroy(storage_);
  }

  void operator()() { ops_->call(storage_); }
  explicit operator bool() const noexcept { return ops_ != nullptr; }

 private:
  static constexpr std::size_t kInlineSize = 3 * sizeof(void*);

  struct Ops {
    void (*call)(void* storage);
    // Move-constructs the callable at `to` from the one at `from`, and destroys the one at `from`.
    void (*relocate)(void* from, void* to) noexcept;
    void (*destroy)(void* storage) noexcept;
  };

  template <class Function>
  static constexpr bool fits_inline() {
    return sizeof(Function) <= kInlineSize && alignof(Function) <= alignof(void*) &&
           std::is_nothrow_move_constructible_v<Function>;
  }

  template <class Function>
  static Function& inline_function(void* storage) noexcept {
    return *std::launder(static_cast<Function*>(storage));
  }
  template <class Function>
  static Function*& heap_function(void* storage) noexcept {
    return *std::launder(static_cast<Function**>(storage));
  }

  template <class Function>
  static constexpr Ops kInlineOps{
      .call = [](void* storage) { inline_function<Function>(storage)(); },
      .relocate =
          [](void* from, void* to) noexcept {
            Function& source = inline_function<Function>(from);
            ::new (to) Function(std::move(source));
            source.~Function();
          },
      .destroy = [](void* storage) noexcept { inline_function<Function>(storage).~Function(); }};

  template <class Function>
  static constexpr Ops kHeapOps{
      .call = [](void* storage) { (*heap_function<Function>(storage))(); },
      .relocate = [](void* from,
                     void* to) noexcept { ::new (to) Function*(heap_function<Function>(from)); },
      .destroy = [](void* storage) noexcept { delete heap_function<Function>(storage); }};

  void take(Callback& other) noexcept {
    if (other.ops_ == nullptr) return;
    other.ops_->relocate(other.storage_, storage_);
    ops_ = std::exchange(other.ops_, nullptr);
  }

  alignas(void*) unsigned char storage_[kInlineSize];
  const Ops* ops_ = nullptr;
};

}  // namespace korvel::async
