// A host's own at-fork handlers that make or end loops, or drop task handles, while a fork is
// under way. The host's handlers are registered before the library's (as a host that starts
// before it loads korvel, as a binding or plugin, does): its prepare handler then runs after the
// library's, and its child handler before the library's.
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "korvel/async/async.hpp"
#include "korvel/async/default_event_loop.hpp"
#include "korvel/async/internal/living_loops.hpp"
#include "support/child_process.hpp"
#include "support/gated_loop.hpp"
#include "support/host_fork_hooks.hpp"

namespace korvel::async {
namespace {

KORVEL_TEST_HOST_FORK_HOOKS_FIRST();

using test_support::host_in_child;
using test_support::host_prepare;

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
  return test_support::exit_code_of(test_support::fork_child([&hooks] {
    ::alarm(60);  // a bound for a hang only
    hooks.arm();
    const pid_t child = test_support::fork_child([] {
      host_prepare = nullptr;
      host_in_child = nullptr;
      DefaultEventLoop loop;
      return loop.run_until_complete(one()) == 1 ? 0 : 3;
    });
    return test_support::exit_code_of(child);
  }));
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

using test_support::GatedLoop;

Task<int> after(double ms) {
  co_await sleep(ms);
  co_return 1;
}

Task<void> serve(std::promise<EventLoop*>* started, Event* stop) {
  started->set_value(&current_loop());
  co_await stop->wait();
}

std::unique_ptr<GatedLoop> gated_loop;

// The host's child handler, run before the library's, ends a loop that another thread of the
// parent was posting to at the fork (its post waiting in the host loop's own queue): that post
// never ends in the child, and the child still starts.
TEST(ForkHooks, AHostChildHandlerEndsALoopAnotherThreadWasPostingToAtTheFork) {
  EXPECT_EQ(test_support::exit_code_of(test_support::fork_child([] {
              ::alarm(60);  // a bound for a hang only
              Event stop;
              std::promise<EventLoop*> started;
              std::future<EventLoop*> inner = started.get_future();
              std::thread runner([&] {
                DefaultEventLoop loop;
                loop.run_until_complete(serve(&started, &stop));
              });
              gated_loop = std::make_unique<GatedLoop>(*inner.get());
              auto slow = run_coroutine_threadsafe(after(60000), *gated_loop);
              gated_loop->shut();
              std::thread cancelling([&slow] { slow.cancel(); });
              gated_loop->wait_for_a_waiting_post();
              host_in_child = [] { gated_loop.reset(); };
              const pid_t child = test_support::fork_child([] { return 0; });
              host_in_child = nullptr;
              // A bound for a hang only; a child that hangs is ended, not left behind. The
              // parent's threads still wait at the gate: this process ends without them.
              for (int tenth = 0; tenth < 300; ++tenth) {
                int status = 0;
                if (::waitpid(child, &status, WNOHANG) == child) {
                  ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 4);
                }
                ::usleep(100'000);
              }
              ::kill(child, SIGKILL);
              ::waitpid(child, nullptr, 0);
              ::_exit(5);
              return 0;
            })),
            0);
}

// The host's child handler, run before the library's, starts a thread that posts to a loop at
// once (a cancel), its post waiting in the host loop's own queue while the library's handler
// runs. That post began in the child: it is counted until it ends, and the loop takes the posts
// that come after it.
TEST(ForkHooks, APostBegunInAHostChildHandlerBeforeTheLibrarysStaysCounted) {
  EXPECT_EQ(test_support::exit_code_of(test_support::fork_child([] {
              ::alarm(60);             // a bound for a hang only
              DefaultEventLoop inner;  // never run: its posts wait in its queue
              GatedLoop gated(inner);
              auto first = run_coroutine_threadsafe(one(), gated);
              auto second = run_coroutine_threadsafe(one(), gated);
              std::thread cancelling;
              host_in_child = [&] {
                gated.shut();
                cancelling = std::thread([&first] { first.cancel(); });
                gated.wait_for_a_waiting_post();
              };
              const pid_t child = test_support::fork_child([&] {
                host_in_child = nullptr;
                gated.open();
                cancelling.join();
                if (!internal::loop_alive(gated.serial())) return 3;
                std::thread([&second] { second.cancel(); }).join();
                return internal::loop_alive(gated.serial()) ? 0 : 4;
              });
              host_in_child = nullptr;
              return test_support::exit_code_of(child);
            })),
            0);
}

}  // namespace
}  // namespace korvel::async
