// The registered names across a fork, and after a change that stopped half-way: a forked child
// shares them with its parent and runs none of the host's code to start; a change another thread
// was in the middle of at the fork, or one that raised, leaves the names as they were or as it
// made them, the same before and after the next change.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <any>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "korvel/host/errors.hpp"
#include "korvel/host/imports.hpp"
#include "support/child_process.hpp"
#include "support/ends_in_child.hpp"

namespace korvel::host {
namespace {

struct Thing {};

// The bytes this process wrote since it was forked: its own pages, no longer shared.
long private_dirty_bytes() {
  std::ifstream rollup("/proc/self/smaps_rollup");
  std::string key;
  long kilobytes = 0;
  long sum = 0;
  while (rollup >> key) {
    if (key == "Private_Dirty:" && rollup >> kilobytes) sum += kilobytes;
  }
  return sum * 1024;
}

// Forks a child that answers the bytes it wrote as it started; -1 when it could not tell.
long bytes_a_forked_child_writes() {
  int report[2];
  if (::pipe(report) != 0) return -1;
  const pid_t child = test_support::fork_child([&] {
    const long written = private_dirty_bytes();
    return ::write(report[1], &written, sizeof written) == sizeof written ? 0 : 3;
  });
  long written = -1;
  if (::read(report[0], &written, sizeof written) != sizeof written) written = -1;
  ::close(report[0]);
  ::close(report[1]);
  return test_support::exit_code_of(child) == 0 ? written : -1;
}

// Registers `count` more modules, each with a class and an entry point, and imports them.
void register_plugins(int first, int count) {
  for (int i = first; i < first + count; ++i) {
    const std::string module = fmt::format("imports_names_at_fork_test.plugins.m{}", i);
    register_module(module, [module] {
      register_class(module, "Plugin", type_ref<Thing>(), std::any(1));
      register_entry_point("imports_names_at_fork_test.plugins", module, module + ":Plugin");
    });
    import_module(module);
  }
}

// A child forked from a host with many names writes no more as it starts than one forked from a
// host with a quarter of them: it shares them with its parent until it changes them.
TEST(ImportsNamesAtFork, AForkedChildSharesTheNamesWithItsParent) {
  test_support::expect_ends_in_child([]() -> std::string {
    constexpr int kFew = 5'000;
    register_plugins(0, kFew);
    const long with_few = bytes_a_forked_child_writes();
    register_plugins(kFew, 3 * kFew);
    const long with_many = bytes_a_forked_child_writes();
    if (with_few < 0 || with_many < 0) return "a child did not report";
    // A copy of the 15,000 names added writes more than 12 MB; what a child writes of its own to
    // start (its stack, its allocator's first pages) does not grow with them.
    if (with_many - with_few > 2 * 1024 * 1024) {
      return fmt::format("a child writes {} bytes with {} names, {} with {}", with_many, 4 * kFew,
                         with_few, kFew);
    }
    return "";
  });
}

// Waits up to `bound` for `child` to end, ending it when it has not: its exit code, or -1. The
// bound only tells a hang from slow work; a child that hangs is not left behind.
int exit_code_within(pid_t child, std::chrono::seconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  return -1;
}

// A gate a host's code stops at: a byte written to `began` as it stops, one read from `go` to go
// on. Pipes, so that it works across a fork.
struct Gate {
  int began[2] = {-1, -1};
  int go[2] = {-1, -1};
  Gate() {
    if (::pipe(began) != 0 || ::pipe(go) != 0) throw std::runtime_error("pipe");
  }
  void stop_here() const {
    char byte = 'b';
    if (::write(began[1], &byte, 1) != 1 || ::read(go[0], &byte, 1) != 1) std::abort();
  }
  bool wait_until_stopped() const {
    char byte = 0;
    return ::read(began[0], &byte, 1) == 1;
  }
  void let_go() const {
    const char byte = 'g';
    if (::write(go[1], &byte, 1) != 1) std::abort();
  }
};

// A host's factory that guards a cache of its own with a lock, which its copy takes: the copy
// stops at `gate` while `stops` is set.
struct LockingFactory {
  static inline std::atomic<bool> stops{false};
  static inline const Gate* gate = nullptr;
  std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();

  LockingFactory() = default;
  LockingFactory(const LockingFactory& other) : lock(other.lock) {
    const std::lock_guard held(*lock);
    if (stops.exchange(false)) gate->stop_here();
  }
  LockingFactory& operator=(const LockingFactory&) = delete;
};

// A host's factory whose copies raise from the `raises_at`th one made on (0: never).
struct RaisingFactory {
  static inline int copies = 0;
  static inline int raises_at = 0;
  RaisingFactory() = default;
  RaisingFactory(const RaisingFactory&) {
    if (++copies == raises_at) throw std::runtime_error("the factory cannot be copied");
  }
  RaisingFactory& operator=(const RaisingFactory&) = delete;
};

bool resolves(const std::string& class_path) {
  try {
    return resolve_class(class_path).type == type_ref<Thing>();
  } catch (const AttributeError&) {
    return false;
  }
}

// Registers and imports a module of its own with a class, and resolves it and `older`.
bool registers_and_resolves(const std::string& module, const std::string& older) {
  register_module(module,
                  [module] { register_class(module, "Thing", type_ref<Thing>(), std::any(1)); });
  import_module(module);
  return resolves(module + ":Thing") && resolves(older);
}

// Another thread copies a class's factory (it resolves the class) as the process forks, holding
// the factory's own lock: the child starts, and imports, registers and resolves other names.
TEST(ImportsNamesAtFork, AChildForkedWhileAnotherThreadCopiesAFactoryStarts) {
  test_support::expect_ends_in_child(
      []() -> std::string {
        register_module("imports_names_at_fork_test.locking", [] {
          register_class("imports_names_at_fork_test.locking", "Engine", type_ref<Thing>(),
                         std::any(LockingFactory()));
          register_class("imports_names_at_fork_test.locking", "Thing", type_ref<Thing>(),
                         std::any(1));
        });
        import_module("imports_names_at_fork_test.locking");
        const Gate gate;
        LockingFactory::gate = &gate;
        LockingFactory::stops = true;
        std::thread resolver([] { resolve_class("imports_names_at_fork_test.locking:Engine"); });
        if (!gate.wait_until_stopped()) return "the copy never began";
        const pid_t child = test_support::fork_child([] {
          return registers_and_resolves("imports_names_at_fork_test.in_child",
                                        "imports_names_at_fork_test.locking:Thing")
                     ? 0
                     : 3;
        });
        const int code = exit_code_within(child, std::chrono::seconds(30));
        gate.let_go();
        resolver.join();
        return code == 0 ? "" : fmt::format("the child ended with {}", code);
      },
      std::chrono::seconds(60));
}

// A change that stopped half-way: one that another thread was in the middle of at the fork (in the
// child), or one whose first or second copy of the names raised. What the names show then stays,
// through the next change, in this process and in a child forked after it.
TEST(ImportsNamesAtFork, AChangeThatStoppedHalfWayLeavesTheNamesWhole) {
  struct Case {
    const char* name;
    // Registers "imports_names_at_fork_test.half:Stopped", stops it half-way and checks the
    // names after it; empty when they stay whole.
    std::function<std::string()> run;
  };
  // After the stop: each of the next changes leaves the stopped class as the stop left it and the
  // other names whole, in this process and in a child forked after them.
  const auto the_names_stay = [](bool stopped_is_registered) -> std::string {
    const std::string stopped = "imports_names_at_fork_test.half:Stopped";
    if (resolves(stopped) != stopped_is_registered) return "the stopped class shows wrong";
    for (const char* later : {"Later", "Latest"}) {
      register_class("imports_names_at_fork_test.half", later, type_ref<Thing>(), std::any(1));
      if (!resolves(fmt::format("imports_names_at_fork_test.half:{}", later)) ||
          !resolves("imports_names_at_fork_test.half:Kept")) {
        return fmt::format("after class {}: a class does not resolve", later);
      }
      if (resolves(stopped) != stopped_is_registered) {
        return fmt::format("class {} changed the stopped class", later);
      }
    }
    const pid_t child = test_support::fork_child([&] {
      const bool others = registers_and_resolves("imports_names_at_fork_test.grandchild",
                                                 "imports_names_at_fork_test.half:Kept");
      return others && resolves(stopped) == stopped_is_registered ? 0 : 3;
    });
    return test_support::exit_code_of(child) == 0 ? "" : "a child forked after them differs";
  };
  const auto register_stopped = [](std::any factory) {
    register_class("imports_names_at_fork_test.half", "Stopped", type_ref<Thing>(),
                   std::move(factory));
  };
  const Case cases[] = {
      {"a fork while another thread registers",
       [&]() -> std::string {
         const Gate gate;
         LockingFactory::gate = &gate;
         std::any factory{LockingFactory()};
         LockingFactory::stops = true;  // the registration's first copy stops
         std::thread registering([&] { register_stopped(std::move(factory)); });
         if (!gate.wait_until_stopped()) return "the registration never began";
         const pid_t child = test_support::fork_child([&] {
           const std::string verdict = the_names_stay(false);
           if (!verdict.empty()) std::fprintf(stderr, "%s\n", verdict.c_str());
           return verdict.empty() ? 0 : 3;
         });
         const int code = exit_code_within(child, std::chrono::seconds(30));
         gate.let_go();
         registering.join();
         return code == 0 ? "" : "in the child: see above";
       }},
      {"the first copy raises",
       [&]() -> std::string {
         const RaisingFactory factory;
         RaisingFactory::copies = 0;
         RaisingFactory::raises_at = 2;  // the first copy is std::any's own
         try {
           register_stopped(std::any(factory));
         } catch (const std::runtime_error&) {
         }
         return the_names_stay(false);
       }},
      {"the second copy raises",
       [&]() -> std::string {
         const RaisingFactory factory;
         RaisingFactory::copies = 0;
         RaisingFactory::raises_at = 3;  // after std::any's and the first copy of the names
         try {
           register_stopped(std::any(factory));
         } catch (const std::runtime_error&) {
         }
         return the_names_stay(true);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::expect_ends_in_child(
        [&c]() -> std::string {
          register_module("imports_names_at_fork_test.half", {});
          register_class("imports_names_at_fork_test.half", "Kept", type_ref<Thing>(), std::any(1));
          return c.run();
        },
        std::chrono::seconds(60));
  }
}

// Another thread holds the lock of a class's factory (it uses a copy of it) as the process forks
// from one whose names a change left half-made: the child makes that copy of the names again from
// the other, and so does the next change in a process where a change raised half-way, copying no
// factory. The child registers and resolves names of its own; a change after one that raised
// half-way goes through when the factory it left behind raises at its next copy; a class a later
// run of its body registers again over names made so is that run's.
TEST(ImportsNamesAtFork, MakingTheNamesAgainCopiesNoFactory) {
  const std::string module = "imports_names_at_fork_test.remade";
  const auto register_engine = [module] {
    register_module(module, {});
    register_class(module, "Engine", type_ref<Thing>(), std::any(LockingFactory()));
    register_class(module, "Kept", type_ref<Thing>(), std::any(1));
  };
  // Registers "Stopped" with a factory whose second copy of the names raises.
  const auto register_raising = [module] {
    const RaisingFactory factory;
    RaisingFactory::copies = 0;
    RaisingFactory::raises_at = 3;  // after std::any's and the first copy of the names
    try {
      register_class(module, "Stopped", type_ref<Thing>(), std::any(factory));
    } catch (const std::runtime_error&) {
    }
  };
  // Forks, while a thread holds the engine factory's lock, after `stop_half_way` left the names
  // half-made: the child registers and resolves names of its own.
  const auto child_starts_with_lock_held = [module](const std::function<void()>& stop_half_way) {
    const Gate holding;
    std::thread holder([&] {
      const ClassInfo engine = resolve_class(module + ":Engine");
      const std::lock_guard held(*engine.factory_as<LockingFactory>()->lock);
      holding.stop_here();
    });
    if (!holding.wait_until_stopped()) return std::string("the lock was never taken");
    stop_half_way();
    const pid_t child = test_support::fork_child([&] {
      return registers_and_resolves("imports_names_at_fork_test.remade_in_child", module + ":Kept")
                 ? 0
                 : 3;
    });
    const int code = exit_code_within(child, std::chrono::seconds(30));
    holding.let_go();
    holder.join();
    return code == 0 ? std::string() : fmt::format("the child ended with {}", code);
  };
  struct Case {
    const char* name;
    std::function<std::string()> run;
  };
  const Case cases[] = {
      {"a child forked while another thread registers",
       [&]() -> std::string {
         const Gate registering;
         LockingFactory::gate = &registering;
         std::any factory{LockingFactory()};  // a lock of its own
         std::thread registrar;
         const std::string verdict = child_starts_with_lock_held([&] {
           LockingFactory::stops = true;  // the registration's first copy stops
           registrar = std::thread(
               [&] { register_class(module, "Stopped", type_ref<Thing>(), std::move(factory)); });
           if (!registering.wait_until_stopped()) std::abort();
         });
         registering.let_go();
         registrar.join();
         return verdict;
       }},
      {"a child forked after a registration raised half-way",
       [&] { return child_starts_with_lock_held(register_raising); }},
      {"the next change after a registration raised half-way",
       [&]() -> std::string {
         register_raising();
         RaisingFactory::raises_at = RaisingFactory::copies + 1;  // its next copy raises
         try {
           register_class(module, "Later", type_ref<Thing>(), std::any(1));
         } catch (const std::runtime_error& error) {
           return fmt::format("the next registration raised: {}", error.what());
         }
         RaisingFactory::raises_at = 0;
         if (!resolves(module + ":Later") || !resolves(module + ":Kept")) {
           return "a class does not resolve";
         }
         return resolves(module + ":Stopped") ? "" : "the registration that raised is gone";
       }},
      {"a body's second run registers its class again over names made again",
       [&]() -> std::string {
         const std::string again = "imports_names_at_fork_test.again";
         static int runs = 0;
         register_module(again, [again] {
           register_class(again, "Thing", type_ref<Thing>(), std::any(++runs));
           if (runs == 1) throw std::runtime_error("the first run raises");
         });
         try {
           import_module(again);
         } catch (const std::runtime_error&) {
         }
         register_raising();  // the names are made again at the next change: the second run's
         import_module(again);
         const ClassInfo info = resolve_class(again + ":Thing");
         return *info.factory_as<int>() == 2 ? "" : "the class is the first run's";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::expect_ends_in_child(
        [&]() -> std::string {
          register_engine();
          return c.run();
        },
        std::chrono::seconds(60));
  }
}

}  // namespace
}  // namespace korvel::host
