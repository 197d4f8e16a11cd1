// The threads of this process, counted in /proc.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <thread>

namespace korvel::test_support {

inline std::size_t thread_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    ++count;
  }
  return count;
}

// The thread count once it reads `expected`, or the last count read within 10 s. A thread that
// has been joined can stay listed while the kernel finishes its exit, and a listing taken while a
// thread leaves can skip another, so one reading can be off for a moment either way.
inline std::size_t thread_count_once_it_is(std::size_t expected) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::size_t count = thread_count();
  while (count != expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    count = thread_count();
  }
  return count;
}

}  // namespace korvel::test_support
