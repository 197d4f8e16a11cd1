#include "korvel/host/fork_generation.hpp"

#include <pthread.h>

#include <atomic>

namespace korvel::host {

namespace {

std::atomic<std::uint64_t> forks{0};

// Registered as the library loads, so no fork goes uncounted, whatever the process did before.
const int counting = pthread_atfork(nullptr, nullptr, [] { forks.fetch_add(1); });

}  // namespace

std::uint64_t fork_generation() {
  (void)counting;
  return forks.load(std::memory_order_relaxed);
}

}  // namespace korvel::host
