// A host's own at-fork handlers, registered before any library's (as a host that starts before it
// loads korvel, as a binding or plugin, does): the host's prepare handler then runs after the
// library's, and its child handler before the library's. A test sets what they do.
//
//   KORVEL_TEST_HOST_FORK_HOOKS_FIRST();  // once per test program, at namespace scope
//   test_support::host_prepare = [] { ... };  // runs in the parent as it forks
//   test_support::host_in_child = [] { ... };  // runs in the child before the library's handler
#pragma once

#include <pthread.h>

#include <functional>

namespace korvel::test_support {

inline std::function<void()> host_prepare;
inline std::function<void()> host_in_child;

inline void register_host_fork_hooks(int, char**, char**) {
  ::pthread_atfork(
      [] {
        if (host_prepare) host_prepare();
      },
      nullptr,
      [] {
        if (host_in_child) host_in_child();
      });
}

}  // namespace korvel::test_support

// Registers the handlers from .preinit_array, which runs before any library's initialiser.
#define KORVEL_TEST_HOST_FORK_HOOKS_FIRST()                                              \
  __attribute__((section(".preinit_array"), used)) void (*const korvel_test_host_hooks)( \
      int, char**, char**) = &::korvel::test_support::register_host_fork_hooks
