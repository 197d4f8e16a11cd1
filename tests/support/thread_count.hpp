// The threads of this process, counted in /proc.
#pragma once

#include <cstddef>
#include <filesystem>

namespace korvel::test_support {

inline std::size_t thread_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    ++count;
  }
  return count;
}

}  // namespace korvel::test_support
