// Imports on several threads: a module's body runs without the registry held, so a body may load
// a library while another thread loads one, a second importer waits for the body alone, and
// bodies that import each other's modules end.
#include <dlfcn.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <any>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "korvel/host/errors.hpp"
#include "korvel/host/imports.hpp"
#include "support/child_process.hpp"
#include "support/ends_in_child.hpp"

namespace korvel::host {
namespace {

int lets_the_library_go = -1;  // the gated library's "go" descriptor

int slow_runs = 0;
std::promise<void> slow_started;
std::shared_future<void> slow_release;
bool slow_done = false;

int failing_runs = 0;
std::promise<void> failing_started;
std::shared_future<void> failing_release;

std::promise<void> first_started;
std::promise<void> second_started;

std::promise<void> outer_started;
std::promise<void> inner_started;

int self_runs = 0;
std::vector<std::string> ring_order;

// A gated body writes a byte to `gated_began` when it begins, then waits for one from `gated_go`.
int gated_began = -1;
int gated_go = -1;
int gated_parent_runs = 0;

void run_gated_body() {
  char byte = 'b';
  if (::write(gated_began, &byte, 1) != 1 || ::read(gated_go, &byte, 1) != 1) std::abort();
}

bool half_body_ended = false;
bool half_seen_whole = false;

}  // namespace

// A module that loads its implementation library on first import.
KORVEL_MODULE("imports_threads_test.lazy") {
  const char byte = 'g';
  if (::write(lets_the_library_go, &byte, 1) != 1) throw std::runtime_error("gate closed");
  try {
    load_library("/nonexistent/libimports_threads_impl.so");
  } catch (const ImportError&) {
  }
}

KORVEL_MODULE("imports_threads_test.slow") {
  ++slow_runs;
  slow_started.set_value();
  slow_release.wait();
  slow_done = true;
}

KORVEL_MODULE("imports_threads_test.failing") {
  if (++failing_runs > 1) return;
  failing_started.set_value();
  failing_release.wait();
  throw std::runtime_error("the first run fails");
}

// Each waits until the other's body runs on its own thread, then imports the other's module.
KORVEL_MODULE("imports_threads_test.first") {
  first_started.set_value();
  second_started.get_future().wait();
  import_module("imports_threads_test.second");
}
KORVEL_MODULE("imports_threads_test.second") {
  second_started.set_value();
  first_started.get_future().wait();
  import_module("imports_threads_test.first");
}

// Imported by a library's initialiser: it imports the module whose body, on another thread,
// loads a library and so waits for the loader's lock the initialiser's thread holds.
KORVEL_MODULE("imports_threads_test.outer") {
  outer_started.set_value();
  inner_started.get_future().wait();
  import_module("imports_threads_test.inner");
}
KORVEL_MODULE("imports_threads_test.inner") {
  inner_started.set_value();
  try {
    load_library("/nonexistent/libimports_threads_inner.so");
  } catch (const ImportError&) {
  }
}

// Loads its implementation library, then goes on with the rest of its body; the probe, imported
// right after it by a library's initialiser, notes whether that import waited for the whole body.
KORVEL_MODULE("imports_threads_test.half") {
  load_library(KORVEL_TEST_GATED_PLUGIN);
  half_body_ended = true;
}
KORVEL_MODULE("imports_threads_test.half_probe") { half_seen_whole = half_body_ended; }

KORVEL_MODULE("imports_threads_test.gated_parent") {
  ++gated_parent_runs;
  run_gated_body();
}
// Registers its names, then waits at the gate.
struct Gadget {};
KORVEL_MODULE("imports_threads_test.gated_registering") {
  register_module("imports_threads_test.gated_registering.part", [] {});
  register_class("imports_threads_test.gated_registering", "Gadget", type_ref<Gadget>(),
                 std::any(1));
  register_entry_point("imports_threads_test.gadgets", "gadget",
                       "imports_threads_test.gated_registering:Gadget");
  run_gated_body();
}
KORVEL_MODULE("imports_threads_test.gated_child_0") { run_gated_body(); }
KORVEL_MODULE("imports_threads_test.gated_child_1") { run_gated_body(); }

KORVEL_MODULE("imports_threads_test.self") {
  ++self_runs;
  import_module("imports_threads_test.self");
}
KORVEL_MODULE("imports_threads_test.ring_a") {
  ring_order.push_back("a");
  import_module("imports_threads_test.ring_b");
}
KORVEL_MODULE("imports_threads_test.ring_b") {
  ring_order.push_back("b");
  import_module("imports_threads_test.ring_a");
}

namespace {

// A worker loads a library whose initialiser is inside the loader, waiting for this thread's
// import, whose body loads a library too: both end, and the library's module is there.
TEST(ImportsOnThreads, ALibraryLoadsBesideAnImportWhoseBodyLoadsALibrary) {
  test_support::expect_ends_in_child(
      []() -> std::string {
        int go[2];
        int inside[2];
        if (::pipe(go) != 0 || ::pipe(inside) != 0) return "no pipe";
        ::setenv("KORVEL_TEST_GATE", fmt::format("{},{}", go[0], inside[1]).c_str(), 1);
        lets_the_library_go = go[1];
        std::thread loader([] { load_library(KORVEL_TEST_GATED_PLUGIN); });
        char byte = 0;
        if (::read(inside[0], &byte, 1) != 1) return "the library never started";
        import_module("imports_threads_test.lazy");
        loader.join();
        import_module("test_gated_plugin.mod");
        return "";
      },
      std::chrono::seconds(60));
}

// The host opens a library itself (dlopen) whose initialiser loads another with load_library,
// while a worker's load_library waits for the loader the host's open holds: both end.
TEST(ImportsOnThreads, ALoadFromAnInitialiserOfTheHostsOwnOpenEndsBesideAWaitingLoad) {
  test_support::expect_ends_in_child(
      []() -> std::string {
        int go[2];
        int inside[2];
        if (::pipe(go) != 0 || ::pipe(inside) != 0) return "no pipe";
        ::setenv("KORVEL_TEST_GATE", fmt::format("{},{}", go[0], inside[1]).c_str(), 1);
        ::setenv("KORVEL_TEST_GATED_LOAD", KORVEL_TEST_IMPORTING_PLUGIN, 1);
        void* opened = nullptr;
        std::thread host([&] { opened = ::dlopen(KORVEL_TEST_GATED_PLUGIN, RTLD_NOW); });
        char byte = 0;
        if (::read(inside[0], &byte, 1) != 1) return "the library never started";
        std::thread worker([] {
          try {
            load_library(KORVEL_TEST_PLUGIN);
          } catch (const ImportError&) {  // the names it registers that this program took
          }
        });
        // The worker is on its way into the loader when the host's initialiser goes on.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (::write(go[1], &byte, 1) != 1) return "the gate closed";
        host.join();
        worker.join();
        return opened != nullptr ? "" : "the host's open failed";
      },
      std::chrono::seconds(60));
}

// A fork while another thread's load is inside the loader: the child, where that thread does not
// run, loads a library of its own.
TEST(ImportsOnThreads, AChildForkedDuringAnotherThreadsLoadLoadsALibrary) {
  test_support::expect_ends_in_child(
      []() -> std::string {
        int go[2];
        int inside[2];
        if (::pipe(go) != 0 || ::pipe(inside) != 0) return "no pipe";
        ::setenv("KORVEL_TEST_GATE", fmt::format("{},{}", go[0], inside[1]).c_str(), 1);
        std::thread loader([] { load_library(KORVEL_TEST_GATED_PLUGIN); });
        char byte = 0;
        if (::read(inside[0], &byte, 1) != 1) return "the library never started";
        const pid_t child = test_support::fork_child([] {
          ::alarm(30);  // a child stuck in the load ends rather than outlive the test
          try {
            load_library(KORVEL_TEST_PLUGIN);
          } catch (const ImportError&) {  // the names it registers that this program took
          }
          return 0;
        });
        const int code = test_support::exit_code_of(child);
        if (::write(go[1], &byte, 1) != 1) return "the gate closed";
        loader.join();
        return code == 0 ? "" : fmt::format("the child's load ended with {}", code);
      },
      std::chrono::seconds(60));
}

// Points the gated bodies at two new pipes: answers the ends this thread lets them go by and
// learns they began from.
struct GatedBodies {
  int began = -1;
  int go = -1;
};
GatedBodies open_gated_bodies() {
  int began[2];
  int go[2];
  if (::pipe(began) != 0 || ::pipe(go) != 0) throw std::runtime_error("no pipe");
  gated_began = began[1];
  gated_go = go[0];
  return {.began = began[0], .go = go[1]};
}

// Returns once the thread `tid` of this process sleeps in a futex wait (a lock's or a condition
// variable's), so that what it waits for is known to overlap what comes next.
void wait_until_blocked(pid_t tid) {
  const std::string futex = std::to_string(SYS_futex) + " ";
  for (;;) {
    std::ifstream file(fmt::format("/proc/self/task/{}/syscall", tid));
    std::string call;
    std::getline(file, call);
    if (call.starts_with(futex)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Starts a thread that runs `work`, and returns once it sleeps in a futex wait.
std::thread start_blocked(std::function<void()> work) {
  std::atomic<pid_t> tid{0};
  std::thread thread([&tid, work = std::move(work)] {
    tid = ::gettid();
    work();
  });
  while (tid == 0) std::this_thread::yield();
  wait_until_blocked(tid);
  return thread;
}

// A thread imports a gated module and, while its body runs, a second thread waits for it; then
// the body ends.
void import_overlapping(const GatedBodies& gate, const std::string& module) {
  std::thread first([&] { import_module(module); });
  char byte = 0;
  if (::read(gate.began, &byte, 1) != 1) throw std::runtime_error("the body never began");
  std::thread second = start_blocked([&] { import_module(module); });
  if (::write(gate.go, &byte, 1) != 1) throw std::runtime_error("the gate closed");
  first.join();
  second.join();
}

// A fork while one thread holds the load's turn or runs a module's body and another waits for
// it: the child, where neither runs, imports on threads of its own while one waits for another,
// again and again, imports the module whose body the parent's thread ran (its body runs there),
// and loads a library.
TEST(ImportsOnThreads, AChildForkedWhileAThreadWaitedForAnotherImportsAndLoads) {
  for (const bool waits_for_a_body : {false, true}) {
    SCOPED_TRACE(waits_for_a_body ? "waiting for a module's body" : "waiting for the load's turn");
    test_support::expect_ends_in_child(
        [waits_for_a_body]() -> std::string {
          const GatedBodies bodies = open_gated_bodies();
          int go[2];
          int inside[2];
          if (::pipe(go) != 0 || ::pipe(inside) != 0) return "no pipe";
          ::setenv("KORVEL_TEST_GATE", fmt::format("{},{}", go[0], inside[1]).c_str(), 1);
          const auto load_plugin = [] {
            try {
              load_library(KORVEL_TEST_PLUGIN);
            } catch (const ImportError&) {  // the names it registers that this program took
            }
          };
          const auto hold = [waits_for_a_body] {
            if (waits_for_a_body) {
              import_module("imports_threads_test.gated_parent");
            } else {
              load_library(KORVEL_TEST_GATED_PLUGIN);
            }
          };
          std::thread holder(hold);
          char byte = 0;
          if (::read(waits_for_a_body ? bodies.began : inside[0], &byte, 1) != 1) {
            return "the holder never began";
          }
          std::thread waiter = start_blocked(waits_for_a_body ? std::function<void()>(hold)
                                                              : std::function<void()>(load_plugin));
          const pid_t child = test_support::fork_child([&] {
            ::alarm(20);  // a child stuck in an import ends rather than outlive the test
            const GatedBodies own = open_gated_bodies();
            import_overlapping(own, "imports_threads_test.gated_child_0");
            import_overlapping(own, "imports_threads_test.gated_child_1");
            const int runs_before = gated_parent_runs;
            if (::write(own.go, &byte, 1) != 1) return 3;
            std::thread([] { import_module("imports_threads_test.gated_parent"); }).join();
            if (gated_parent_runs != runs_before + 1) return 4;
            load_plugin();
            return 0;
          });
          const int code = test_support::exit_code_of(child);
          if (::write(waits_for_a_body ? bodies.go : go[1], &byte, 1) != 1) return "gate closed";
          holder.join();
          waiter.join();
          return code == 0 ? "" : fmt::format("the child ended with {}", code);
        },
        std::chrono::seconds(60));
  }
}

// A fork while another thread runs a body that has registered its names: in the child, where that
// run never ends, the next import runs the body again, and its names, registered again by it, are
// its own once each.
TEST(ImportsOnThreads, AChildRunsAgainABodyAnotherThreadRanAtTheForkAndItRegistersItsNamesAgain) {
  test_support::expect_ends_in_child(
      []() -> std::string {
        const GatedBodies bodies = open_gated_bodies();
        std::thread holder([] { import_module("imports_threads_test.gated_registering"); });
        char byte = 0;
        if (::read(bodies.began, &byte, 1) != 1) return "the body never began";
        const pid_t child = test_support::fork_child([&] {
          ::alarm(20);  // a child stuck in an import ends rather than outlive the test
          const GatedBodies own = open_gated_bodies();
          if (::write(own.go, &byte, 1) != 1) return 3;
          try {
            import_module("imports_threads_test.gated_registering");
            import_module("imports_threads_test.gated_registering.part");
            if (resolve_class("imports_threads_test.gated_registering:Gadget").type !=
                type_ref<Gadget>()) {
              return 4;
            }
          } catch (const ImportError& error) {
            std::fprintf(stderr, "%s\n", error.message().c_str());
            return 5;
          }
          return entry_points("imports_threads_test.gadgets").size() == 1 ? 0 : 6;
        });
        const int code = test_support::exit_code_of(child);
        if (::write(bodies.go, &byte, 1) != 1) return "the gate closed";
        holder.join();
        return code == 0 ? "" : fmt::format("the child ended with {}", code);
      },
      std::chrono::seconds(60));
}

// A fork from a library's initialiser: in the child, the forking thread's load holds no turn,
// so a thread of the child loads a library while that thread stays in the initialiser (a
// helper serving from the library's code), and once the initialiser returns there the child
// goes on loading, on its own thread and on another.
TEST(ImportsOnThreads, AHelperForkedFromAnInitialiserLoadsALibrary) {
  for (const char* mode : {"stays", "returns"}) {
    SCOPED_TRACE(mode);
    test_support::expect_ends_in_child(
        [mode]() -> std::string {
          ::setenv("KORVEL_TEST_FORK", mode, 1);
          ::setenv("KORVEL_TEST_FORK_LOAD", KORVEL_TEST_PLUGIN, 1);
          load_library(KORVEL_TEST_FORKING_PLUGIN);
          const std::string helper = std::getenv("KORVEL_TEST_FORKED_HELPER");
          if (helper == "here") {  // in the helper, past the initialiser
            std::thread other([] {
              try {
                load_library(KORVEL_TEST_PLUGIN);
              } catch (const ImportError&) {  // the names it registers that this program took
              }
            });
            other.join();
            load_library(KORVEL_TEST_IMPORTING_PLUGIN);
            ::_exit(0);
          }
          return helper == "0" ? "" : "the helper ended with " + helper;
        },
        std::chrono::seconds(60));
  }
}

TEST(ImportsOnThreads, ASecondImporterWaitsForTheBodyAnotherThreadRuns) {
  std::promise<void> release;
  slow_release = release.get_future().share();
  std::thread first([] { import_module("imports_threads_test.slow"); });
  slow_started.get_future().wait();
  bool done_when_imported = false;
  std::thread second([&] {
    import_module("imports_threads_test.slow");
    done_when_imported = slow_done;
  });
  release.set_value();
  first.join();
  second.join();
  EXPECT_EQ(slow_runs, 1);
  EXPECT_TRUE(done_when_imported);
}

TEST(ImportsOnThreads, ABodyThatRaisesIsRunAgainForTheOtherImporter) {
  std::promise<void> release;
  failing_release = release.get_future().share();
  std::string first_error;
  std::thread first([&] {
    try {
      import_module("imports_threads_test.failing");
    } catch (const std::runtime_error& e) {
      first_error = e.what();
    }
  });
  failing_started.get_future().wait();
  std::thread second([] { import_module("imports_threads_test.failing"); });
  release.set_value();
  first.join();
  second.join();
  EXPECT_EQ(first_error, "the first run fails");
  EXPECT_EQ(failing_runs, 2);
}

// Each thread's body imports the module whose body the other thread runs: neither waits for ever.
TEST(ImportsOnThreads, BodiesOnTwoThreadsImportingEachOthersModulesEnd) {
  test_support::expect_ends_in_child(
      []() -> std::string {
        std::thread first([] { import_module("imports_threads_test.first"); });
        std::thread second([] { import_module("imports_threads_test.second"); });
        first.join();
        second.join();
        return "";
      },
      std::chrono::seconds(60));
}

// A library's initialiser imports a module whose body imports one another thread is importing,
// whose body loads a library: both loads end, as a cycle's imports do.
TEST(ImportsOnThreads, AnImportFromALibrarysInitialiserEndsBesideABodyThatLoadsALibrary) {
  test_support::expect_ends_in_child(
      []() -> std::string {
        ::setenv("KORVEL_TEST_INIT_IMPORT", "imports_threads_test.outer", 1);
        std::thread loader([] { load_library(KORVEL_TEST_IMPORTING_PLUGIN); });
        outer_started.get_future().wait();
        import_module("imports_threads_test.inner");
        loader.join();
        return "";
      },
      std::chrono::seconds(60));
}

// A thread's body loads a library and goes on; another thread loads a library meanwhile whose
// initialiser imports that module as soon as the first library is in: the import waits for the
// body's end, as no thread waits on the other. Each trial in a process of its own (so that both
// libraries load afresh), on one CPU, where the second load's thread runs the moment the loader
// lets it in.
TEST(ImportsOnThreads, AnInitialiserImportWaitsForABodyPastItsLibraryLoad) {
  test_support::expect_ends_in_child(
      []() -> std::string {
        constexpr int kTrials = 20;
        int half_seen = 0;
        for (int trial = 0; trial < kTrials; ++trial) {
          const pid_t child = test_support::fork_child([] {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(::sched_getcpu(), &one);
            ::sched_setaffinity(0, sizeof one, &one);
            int go[2];
            int inside[2];
            if (::pipe(go) != 0 || ::pipe(inside) != 0) return 3;
            ::setenv("KORVEL_TEST_GATE", fmt::format("{},{}", go[0], inside[1]).c_str(), 1);
            ::setenv("KORVEL_TEST_INIT_IMPORT",
                     "imports_threads_test.half,imports_threads_test.half_probe", 1);
            std::thread importer([] { import_module("imports_threads_test.half"); });
            char byte = 0;
            if (::read(inside[0], &byte, 1) != 1) return 4;
            // Lets the first library go on once this thread is on its way into the loader.
            std::thread opener([&] {
              std::this_thread::sleep_for(std::chrono::milliseconds(20));
              if (::write(go[1], &byte, 1) != 1) std::abort();
            });
            load_library(KORVEL_TEST_IMPORTING_PLUGIN);
            importer.join();
            opener.join();
            return half_seen_whole ? 0 : 1;
          });
          const int code = test_support::exit_code_of(child);
          if (code == 1) ++half_seen;
          if (code != 0 && code != 1) return fmt::format("trial {} ended with {}", trial, code);
        }
        return half_seen == 0 ? ""
                              : fmt::format("{} of {} initialiser imports saw the body half-run",
                                            half_seen, kTrials);
      },
      std::chrono::seconds(120));
}

TEST(ImportsOnThreads, ABodyImportingItsOwnModuleOrThroughARingReturnsAtOnce) {
  import_module("imports_threads_test.self");
  EXPECT_EQ(self_runs, 1);
  import_module("imports_threads_test.ring_a");
  import_module("imports_threads_test.ring_b");
  EXPECT_EQ(ring_order, (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace korvel::host
