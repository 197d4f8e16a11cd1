// A host's own at-fork handlers that import and register while a fork is under way. They are
// registered before the library's (as a host that starts before it loads korvel does): the
// host's prepare handler then runs after the library's, and its child handler before it.
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "korvel/host/imports.hpp"
#include "support/child_process.hpp"
#include "support/host_fork_hooks.hpp"

namespace korvel::host {
namespace {

KORVEL_TEST_HOST_FORK_HOOKS_FIRST();

using test_support::host_in_child;
using test_support::host_prepare;

int imports = 0;

// Registers a module of its own under `name` and imports it.
void register_and_import(const std::string& name) {
  register_module(name, [] { ++imports; });
  import_module(name);
}

// In a process of its own, with a bound for a hang: sets the host's handlers, forks, and has the
// child import. 0 when both sides of the fork ended and every import ran.
int fork_with(std::function<void()> prepare, std::function<void()> in_child) {
  return test_support::exit_code_of(test_support::fork_child([&] {
    ::alarm(60);  // a bound for a hang only
    host_prepare = std::move(prepare);
    host_in_child = std::move(in_child);
    const pid_t child = test_support::fork_child([] {
      register_and_import("imports_fork_hooks_test.child");
      return imports == (host_in_child ? 2 : 1) + (host_prepare ? 1 : 0) ? 0 : 3;
    });
    return test_support::exit_code_of(child);
  }));
}

TEST(ImportsForkHooks, AHostHandlerRegisteredBeforeTheLibraryImportsAcrossTheFork) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::function<void()> in_child;
  };
  const Case cases[] = {
      {"the parent imports before it forks",
       [] { register_and_import("imports_fork_hooks_test.prepare"); }, nullptr},
      {"the parent imports on another thread before it forks",
       [] { std::thread([] { register_and_import("imports_fork_hooks_test.thread"); }).join(); },
       nullptr},
      {"the child imports in its handler", nullptr,
       [] { register_and_import("imports_fork_hooks_test.handler"); }},
  };
  for (const Case& c : cases) EXPECT_EQ(fork_with(c.prepare, c.in_child), 0) << c.name;
}

}  // namespace
}  // namespace korvel::host
