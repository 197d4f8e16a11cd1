#include "korvel/async/internal/misuse_check.hpp"

#include <cstdio>
#include <cstdlib>

namespace korvel::async::internal {

void fail_misuse(const char* message) noexcept {
  std::fprintf(stderr, "korvel: %s\n", message);
  std::abort();
}

void fail_off_thread(const char* what) noexcept {
  std::fprintf(stderr, "korvel: %s used on a thread other than its event loop's\n", what);
  std::abort();
}

void fail_destroyed_while_waited(const char* what) noexcept {
  std::fprintf(stderr, "korvel: %s destroyed while a task waits on it\n", what);
  std::abort();
}

}  // namespace korvel::async::internal
