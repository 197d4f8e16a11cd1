// The dev build's checks for misuse that would otherwise corrupt memory silently: a loop-thread
// object used from another thread, a primitive destroyed while tasks wait on it. Release builds
// (NDEBUG) skip them; the object layout is the same in both.
#pragma once

#include <thread>

namespace korvel::async::internal {

// Prints "korvel: <message>" and aborts.
[[noreturn]] void fail_misuse(const char* message) noexcept;
// Aborts naming `what` (an operation or object) as used off its thread.
[[noreturn]] void fail_off_thread(const char* what) noexcept;
// Aborts naming `what` (a primitive) as destroyed while tasks wait on it.
[[noreturn]] void fail_destroyed_while_waited(const char* what) noexcept;

// Belongs to the thread that first uses it (a primitive's loop thread).
class ThreadAffinity {
 public:
  void check(const char* what) const noexcept {
#ifndef NDEBUG
    const std::thread::id here = std::this_thread::get_id();
    if (owner_ == std::thread::id()) {
      owner_ = here;
    } else if (owner_ != here) {
      fail_off_thread(what);
    }
#else
    (void)what;
#endif
  }

 private:
  mutable std::thread::id owner_;
};

// Aborts (dev build) when `waiters` is not empty; primitives call it as they are destroyed.
template <class List>
void check_no_waiters(const List& waiters, const char* what) noexcept {
#ifndef NDEBUG
  if (!waiters.empty()) fail_destroyed_while_waited(what);
#else
  (void)waiters;
  (void)what;
#endif
}

}  // namespace korvel::async::internal
