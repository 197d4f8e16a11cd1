// Brief busy-waiting before blocking.
//
// A worker that has just finished a job, and a loop waiting for a worker's result, usually see the
// next event within microseconds; blocking at once would pay a futex wake-up and a context switch
// on each side (tens of microseconds per to_thread round trip).
#pragma once

#include <chrono>

namespace korvel::async::internal {

// How long a thread spins before it blocks.
inline constexpr std::chrono::microseconds kSpinBeforeBlocking{50};

inline void cpu_relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Spins until `ready()` holds (true) or `kSpinBeforeBlocking` has passed (false).
template <class Ready>
bool spin_until(Ready ready) {
  const auto deadline = std::chrono::steady_clock::now() + kSpinBeforeBlocking;
  for (unsigned round = 0;; ++round) {
    if (ready()) return true;
    cpu_relax();
    if (round % 64 == 63 && std::chrono::steady_clock::now() >= deadline) return false;
  }
}

}  // namespace korvel::async::internal
