// A host's own at-fork handlers that make or end loops, or drop task handles, while a fork is
// under way. The host's handlers are registered before the library's (as a host that starts
// before it loads korvel, as a binding or plugin, does): its prepare handler then runs after the
// library's, and its child handler before the library's.
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "korvel/async/async.hpp"
#include "korvel/async/default_event_loop.hpp"

namespace korvel::async {
namespace {

std::function<void()> host_prepare;
std::function<void()> host_in_child;

void run_host_prepare() {
  if (host_prepare) host_prepare();
}
void run_host_in_child() {
  if (host_in_child) host_in_child();
}

// Runs before any library's initialiser, so the host's handlers come first in the process's list.
void register_host_hooks(int, char**, char**) {
  ::pthread_atfork(&run_host_prepare, nullptr, &run_host_in_child);
}
__attribute__((section(".preinit_array"),
               used)) void (*const host_starts)(int, char**, char**) = &register_host_hooks;

Task<int> one() { co_return 1; }

// A task handle whose loop ran and ended on a thread of its own.
std::optional<TaskHandle<int>> handle_outliving_its_loop() {
  std::optional<TaskHandle<int>> kept;
  std::thread([&kept] {
    DefaultEventLoop loop;
    loop.run_until_complete([&kept]() -> Task<int> {
      kept.emplace(spawn(one()));
      co_return co_await *kept;
    }());
  }).join();
  return kept;
}

struct HostHooks {
  const char* name;
  // Set in the process that forks, before it forks.
  std::function<void()> arm;
};

// In a process of its own, with a bound for a hang: arms the hooks, forks, and has the child run
// a loop. 0 when both sides of the fork ended and the child's loop ran.
int fork_with(const HostHooks& hooks) {
  const pid_t runner = ::fork();
  if (runner != 0) {
    int status = 0;
    if (::waitpid(runner, &status, 0) != runner || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }
  ::alarm(60);  // a bound for a hang only
  hooks.arm();
  const pid_t child = ::fork();
  if (child == 0) {
    host_prepare = nullptr;
    host_in_child = nullptr;
    DefaultEventLoop loop;
    ::_exit(loop.run_until_complete(one()) == 1 ? 0 : 3);
  }
  int status = 0;
  ::_exit(::waitpid(child, &status, 0) == child && WIFEXITED(status) ? WEXITSTATUS(status) : 4);
}

std::unique_ptr<DefaultEventLoop> host_loop;
std::optional<TaskHandle<int>> host_handle;

TEST(ForkHooks, AHostHandlerRegisteredBeforeTheLibraryMakesAndEndsLoopsAcrossTheFork) {
  const HostHooks cases[] = {
      {"the parent ends its loop before it forks",
       [] {
         host_loop = std::make_unique<DefaultEventLoop>();
         host_loop->run_until_complete(one());
         host_prepare = [] { host_loop.reset(); };
       }},
      {"the parent makes and ends a loop on another thread before it forks",
       [] {
         host_prepare = [] {
           std::thread([] {
             DefaultEventLoop loop;
             loop.run_until_complete(one());
           }).join();
         };
       }},
      {"the parent drops a task handle before it forks",
       [] {
         host_handle = handle_outliving_its_loop();
         host_prepare = [] { host_handle.reset(); };
       }},
      {"the child makes and runs a loop of its own",
       [] {
         host_loop = std::make_unique<DefaultEventLoop>();
         host_in_child = [] {
           (void)host_loop.release();  // the parent's, which the child does not end
           DefaultEventLoop loop;
           if (loop.run_until_complete(one()) != 1) ::_exit(5);
         };
       }},
  };
  for (const HostHooks& hooks : cases) {
    EXPECT_EQ(fork_with(hooks), 0) << hooks.name;
  }
}

}  // namespace
}  // namespace korvel::async
