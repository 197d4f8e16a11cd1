// Shielded work at the loop's shutdown: a save that can end lands, with the tasks it spawns, and
// work waiting for what never comes is cancelled once the grace is over, so the shutdown ends.
// Beside it, what the shutdown does with ordinary cleanups: what they spawn and await is not cut,
// and the shutdown's work grows with the tasks and turns, not their product, however the tasks
// await each other; so does every other cancellation's.
#include "korvel/async/shield.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "async_test_support.hpp"
#include "korvel/async/landing.hpp"
#include "support/ends_in_child.hpp"

namespace korvel::async {
namespace {

// What the shielded work does: wait for what never comes, or save (20 ms per part written).
enum class Work {
  kEventNobodySets,
  kQueueOfACancelledProducer,
  kHourOfLoopTime,
  kMarkShieldedWhenCut,
  kMarksGatheredWhenCut,
  kSave,
  kSaveGatheringTwoParts,
  kSaveSpawningAPart,
};

// Shared by the tasks of one scenario; outlives its loop.
struct World {
  Event never;
  Queue<int> queue;
  int parts = 0;
  bool saved = false;
  bool cut = false;    // the shielded work was cancelled
  bool acted = false;  // a task spawned by a cancelled task's cleanup went on to act
  Event chain_built;   // the last link of a chain of awaiting tasks has started
  TaskHandle<void> first;
  TaskHandle<void> second;
};

Task<void> write_part(World* world, double ms = 20) {
  co_await sleep(ms);
  ++world->parts;
}

Task<void> never_ends(World* world) { co_await world->never.wait(); }

// Waits for what never comes; once cut, its cleanup awaits a final mark it spawns that never
// ends either (a store whose writes hang): shielded, or two gathered.
Task<void> marking_when_cut(World* world, Work work) {
  try {
    co_await world->never.wait();
    co_return;
  } catch (const CancelledError&) {
  }
  if (work == Work::kMarkShieldedWhenCut) {
    co_await shield(never_ends(world));
  } else {
    co_await gather(never_ends(world), never_ends(world));
  }
}

Task<void> shielded_work(World* world, Work work) {
  try {
    if (work == Work::kEventNobodySets) {
      co_await world->never.wait();
    } else if (work == Work::kQueueOfACancelledProducer) {
      world->parts = co_await world->queue.get();
    } else if (work == Work::kHourOfLoopTime) {
      co_await sleep(3600e3);
    } else if (work == Work::kMarkShieldedWhenCut || work == Work::kMarksGatheredWhenCut) {
      co_await marking_when_cut(world, work);
    } else if (work == Work::kSave) {
      co_await write_part(world);
    } else if (work == Work::kSaveGatheringTwoParts) {
      co_await gather(write_part(world), write_part(world));
    } else {
      co_await spawn(write_part(world));
    }
  } catch (const CancelledError&) {
    world->cut = true;
    throw;
  }
  world->saved = true;
}

// Would feed the queue an hour from now; the shutdown cancels it first.
Task<void> produce(World* world) {
  co_await sleep(3600e3);
  world->queue.put_nowait(1);
}

// Cancelled, its cleanup shields the work.
Task<void> saver(World* world, Work work) {
  try {
    co_await sleep(3600e3);
  } catch (const CancelledError&) {
  }
  co_await shield(shielded_work(world, work));
}

// Who cancels the saver: the main task, just before it returns (the shutdown then cancels the
// saver a second time, in the middle of its cleanup), or the loop's shutdown.
enum class Canceller { kMainTask, kShutdown };

Task<void> leave_a_saver(World* world, Work work, Canceller canceller) {
  if (work == Work::kQueueOfACancelledProducer) spawn(produce(world));
  auto cancelled = spawn(saver(world, work));
  co_await yield_now();
  if (canceller == Canceller::kShutdown) co_return;
  cancelled.cancel();
  co_await yield_now();
  co_await yield_now();  // the shielded work has begun
}

// Runs the scenario on a loop with `options`; the loop time its shutdown took.
double shutdown_time(World& world, Work work, Canceller canceller, LoopOptions options) {
  DefaultEventLoop loop(options);
  loop.run_until_complete(leave_a_saver(&world, work, canceller));
  const double start = loop.time();
  loop.shutdown();
  return loop.time() - start;
}

// Each way of cancelling the saver on each clock.
struct Variant {
  Canceller canceller;
  bool virtual_time;
};
const std::vector<Variant> kVariants{{Canceller::kMainTask, false},
                                     {Canceller::kMainTask, true},
                                     {Canceller::kShutdown, false},
                                     {Canceller::kShutdown, true}};

std::string name_of(const char* name, Variant variant) {
  return std::string(name) +
         (variant.canceller == Canceller::kMainTask ? ", main cancels" : ", shutdown cancels") +
         (variant.virtual_time ? ", virtual time" : ", real time");
}

TEST(ShieldAtShutdown, WorkWaitingForWhatNeverComesIsCancelledWhenTheGraceIsOver) {
  struct Case {
    const char* name;
    Work work;
  };
  const std::vector<Case> cases{
      {"an Event nobody sets", Work::kEventNobodySets},
      {"a Queue whose producer the shutdown cancelled", Work::kQueueOfACancelledProducer},
      {"an hour-long sleep", Work::kHourOfLoopTime},
      {"a cleanup awaiting a shielded mark that never ends", Work::kMarkShieldedWhenCut},
      {"a cleanup gathering marks that never end", Work::kMarksGatheredWhenCut},
  };
  for (const Case& c : cases) {
    for (const Variant variant : kVariants) {
      SCOPED_TRACE(name_of(c.name, variant));
      // A hang fails the test instead of stalling the run; real time takes a short grace.
      test_support::expect_ends_in_child(
          [&c, variant]() -> std::string {
            World world;
            const LoopOptions options = variant.virtual_time ? LoopOptions{.virtual_time = true}
                                                             : LoopOptions{.shutdown_grace_ms = 50};
            const double took = shutdown_time(world, c.work, variant.canceller, options);
            if (!world.cut || world.saved) return "the shielded work was not cancelled";
            // An idle loop jumps to the end of the default grace.
            if (variant.virtual_time && took != 5000) {
              return "the shutdown took " + std::to_string(took);
            }
            return "";
          },
          std::chrono::seconds(120));
    }
  }
}

TEST(ShieldAtShutdown, ASaveThatCanEndLandsWithThePartsItSpawns) {
  struct Case {
    const char* name;
    Work work;
    int parts;
  };
  const std::vector<Case> cases{
      {"one part written in the save", Work::kSave, 1},
      {"two parts gathered", Work::kSaveGatheringTwoParts, 2},
      {"a part spawned and awaited", Work::kSaveSpawningAPart, 1},
  };
  for (const Case& c : cases) {
    for (const Variant variant : kVariants) {
      SCOPED_TRACE(name_of(c.name, variant));
      World world;
      const double took =
          shutdown_time(world, c.work, variant.canceller, {.virtual_time = variant.virtual_time});
      EXPECT_TRUE(world.saved);
      EXPECT_FALSE(world.cut);
      EXPECT_EQ(world.parts, c.parts);
      // The shutdown ends with the save, not with the grace.
      if (variant.virtual_time) EXPECT_EQ(took, 20);
    }
  }
}

Task<void> act_later(World* world) {
  co_await sleep(100);
  world->acted = true;
}

// Cancelled by the shutdown, its cleanup spawns a task that would act 100 ms later.
Task<void> spawning_when_cancelled(World* world) {
  try {
    co_await sleep(3600e3);
  } catch (const CancelledError&) {
    spawn(act_later(world));
    throw;
  }
}

Task<void> leave_a_spawner_and_a_saver(World* world) {
  spawn(spawning_when_cancelled(world));
  co_await leave_a_saver(world, Work::kHourOfLoopTime, Canceller::kMainTask);
}

TEST(ShieldAtShutdown, WhatACleanupSpawnsIsCancelledInTheNextRoundWhileShieldedWorkRunsOn) {
  World world;
  run(leave_a_spawner_and_a_saver(&world), {.virtual_time = true});
  EXPECT_FALSE(world.acted);
  EXPECT_TRUE(world.cut);
}

TEST(ShieldAtShutdown, TheGraceIsASettingOfTheLoop) {
  struct Case {
    const char* name;
    double grace_ms;
    Work work;
    bool saved;
    double took;
  };
  const double forever = std::numeric_limits<double>::infinity();
  const std::vector<Case> cases{
      {"none: the save is cancelled at once", 0, Work::kSave, false, 0},
      {"shorter than the save", 10, Work::kSave, false, 10},
      {"unbounded: the save lands", forever, Work::kSaveGatheringTwoParts, true, 20},
      {"shorter than an hour-long sleep", 250, Work::kHourOfLoopTime, false, 250},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    const double took = shutdown_time(world, c.work, Canceller::kMainTask,
                                      {.virtual_time = true, .shutdown_grace_ms = c.grace_ms});
    EXPECT_EQ(world.saved, c.saved);
    EXPECT_EQ(world.cut, !c.saved);
    EXPECT_EQ(took, c.took);
  }
  for (const double refused : {-1.0, std::nan("")}) {
    EXPECT_THROW(DefaultEventLoop({.shutdown_grace_ms = refused}), ValueError);
  }
}

// How a cancelled task's cleanup writes its final state: two writes gathered, or one spawned and
// awaited through its handle.
enum class Flush { kGatherTwo, kSpawnAndAwaitOne };

// Cancelled by the shutdown, its cleanup flushes its state, no shield anywhere.
Task<void> flushing_when_cancelled(World* world, Flush flush, double write_ms) {
  try {
    co_await sleep(3600e3);
  } catch (const CancelledError&) {
  }
  if (flush == Flush::kGatherTwo) {
    co_await gather(write_part(world, write_ms), write_part(world, write_ms));
  } else {
    co_await spawn(write_part(world, write_ms));
  }
  world->saved = true;
}

Task<void> leave_a_flusher(World* world, Flush flush, double write_ms) {
  spawn(flushing_when_cancelled(world, flush, write_ms));
  co_await yield_now();
}

TEST(LoopShutdown, WhatACancelledTasksCleanupSpawnsAndAwaitsRunsToItsEnd) {
  // The grace concerns shielded work only: the shutdown waits for the cleanup, and so for the
  // helpers it awaits, with no grace or after the grace alike.
  struct Case {
    const char* name;
    Flush flush;
    double grace_ms;
    double write_ms;
    int parts;
  };
  const std::vector<Case> cases{
      {"no grace, two writes gathered", Flush::kGatherTwo, 0, 20, 2},
      {"no grace, a write spawned and awaited", Flush::kSpawnAndAwaitOne, 0, 20, 1},
      {"writes outlasting the grace", Flush::kGatherTwo, 30, 60, 2},
      {"a write outlasting the grace", Flush::kSpawnAndAwaitOne, 30, 60, 1},
  };
  for (const Case& c : cases) {
    for (const bool virtual_time : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (virtual_time ? ", virtual time" : ", real time"));
      World world;
      DefaultEventLoop loop({.virtual_time = virtual_time, .shutdown_grace_ms = c.grace_ms});
      loop.run_until_complete(leave_a_flusher(&world, c.flush, c.write_ms));
      const double start = loop.time();
      loop.shutdown();
      EXPECT_EQ(world.parts, c.parts);
      EXPECT_TRUE(world.saved);
      // The shutdown ends with the writes.
      if (virtual_time) EXPECT_EQ(loop.time() - start, c.write_ms);
    }
  }
  // Writes of 6 s outlast the default grace of 5 s.
  World world;
  run(leave_a_flusher(&world, Flush::kGatherTwo, 6000), {.virtual_time = true});
  EXPECT_EQ(world.parts, 2);
}

// Cancelled, it flushes, shielded or in its own cleanup: one turn (0.2 ms of loop time) after
// session i - 1.
Task<void> session(World* world, int i, bool shielded) {
  try {
    co_await sleep(3600e3);
  } catch (const CancelledError&) {
  }
  const double flush_ms = 1 + i * 0.2;
  if (shielded) {
    co_await shield(write_part(world, flush_ms));
  } else {
    co_await write_part(world, flush_ms);
  }
}

// Leaves `count` sessions to the shutdown. Sessions that flush shielded are cancelled twice first,
// so they stop waiting and leave only their saves, spared by the shutdown.
Task<void> leave_sessions(World* world, int count, bool shielded) {
  std::vector<TaskHandle<void>> sessions;
  for (int i = 0; i < count; ++i) sessions.push_back(spawn(session(world, i, shielded)));
  co_await yield_now();
  if (!shielded) co_return;
  for (auto& s : sessions) s.cancel();
  for (int i = 0; i < 3; ++i) co_await yield_now();
  for (auto& s : sessions) s.cancel();
}

// A link of a chain of tasks awaiting each other: it awaits `before`, the link started before it,
// or with none spawns the next of `after` more links and awaits it; the chain's end waits an hour.
// The cancellation that reaches a link counts as one part.
Task<void> link(World* world, TaskHandle<void> before, int after) {
  try {
    if (before.valid()) {
      co_await before;
    } else if (after > 0) {
      co_await spawn(link(world, {}, after - 1));
    } else {
      world->chain_built.set();
      co_await sleep(3600e3);
    }
  } catch (const CancelledError&) {
    ++world->parts;
    throw;
  }
}

// A write of a landing that leaves behind a task waiting for what never comes, whose cancellation
// counts as one part, and lands `ms` later, which counts as another.
Task<void> leaving_write(World* world, double ms) {
  spawn(link(world, {}, 0));
  co_await sleep(ms);
  ++world->parts;
}

Task<void> landed_write(World* world, double ms, Landing landing) {
  co_await landing.write(leaving_write(world, ms));
}

// A landing whose write ends one turn (0.2 ms of loop time) after session i - 1's. The cancel
// that makes the session give up counts as one part.
Task<void> landing_session(World* world, int i) {
  Landing landing;
  try {
    co_await landing.run(landed_write(world, 1 + i * 0.2, landing));
  } catch (const CancelledError&) {
    ++world->parts;
    throw;
  }
}

Task<void> leave_landings(World* world, int count) {
  for (int i = 0; i < count; ++i) spawn(landing_session(world, i));
  for (int i = 0; i < 3; ++i) co_await yield_now();  // every write has begun
}

// Leaves a chain of `count` links to the shutdown: each awaiting the link it spawned, or the link
// started before it.
Task<void> leave_chain(World* world, int count, bool awaiting_what_it_spawned) {
  if (awaiting_what_it_spawned) {
    spawn(link(world, {}, count - 1));
  } else {
    TaskHandle<void> last = spawn(link(world, {}, 0));
    for (int i = 1; i < count; ++i) last = spawn(link(world, std::move(last), 0));
  }
  co_await world->chain_built.wait();
  co_await yield_now();  // every link has started
}

Task<void> await_task(TaskHandle<void> task) { co_await task; }

// A task of a lattice: it awaits both tasks of the layer below, each through a gathered child
// that awaits a copy of its handle. The cancellation that reaches it counts as one part.
Task<void> lattice_node(World* world, TaskHandle<void> left, TaskHandle<void> right) {
  try {
    co_await gather(await_task(std::move(left)), await_task(std::move(right)));
  } catch (const CancelledError&) {
    ++world->parts;
    throw;
  }
}

// Graphs whose tasks are reached through many paths of awaits, of `parts` parts. Each returns the
// tasks at its top.
std::vector<TaskHandle<void>> lattice(World* world, int parts) {
  // parts / 2 layers of 2 tasks, each awaiting both tasks of the layer below: 2^(parts / 2) paths.
  TaskHandle<void> left = spawn(link(world, {}, 0));
  TaskHandle<void> right = spawn(link(world, {}, 0));
  for (int layer = 1; layer < parts / 2; ++layer) {
    TaskHandle<void> next_left = spawn(lattice_node(world, left, right));
    right = spawn(lattice_node(world, left, right));
    left = std::move(next_left);
  }
  return {left, right};
}
std::vector<TaskHandle<void>> fan_in_over_a_chain(World* world, int parts) {
  // parts / 2 tasks awaiting the end of one chain of parts / 2 links.
  TaskHandle<void> end = spawn(link(world, {}, 0));
  for (int i = 1; i < parts / 2; ++i) end = spawn(link(world, std::move(end), 0));
  std::vector<TaskHandle<void>> tops;
  for (int i = 0; i < parts / 2; ++i) tops.push_back(spawn(link(world, end, 0)));
  return tops;
}

Task<void> fail_soon() {
  co_await sleep(1);
  throw ValueError("a child failed");
}

// Awaits every task of `tops` through a gathered child each; with `failing`, beside a child that
// fails once they all wait.
Task<void> await_all(std::vector<TaskHandle<void>> tops, bool failing = false) {
  std::vector<Task<void>> children;
  if (failing) children.push_back(fail_soon());
  for (TaskHandle<void>& top : tops) children.push_back(await_task(std::move(top)));
  co_await gather(std::move(children));
}

// The roads of a cancellation down to the tasks of `tops`, taken once they all wait.
Task<void> by_handle(std::vector<TaskHandle<void>> tops) {
  TaskHandle<void> all = spawn(await_all(std::move(tops)));
  co_await sleep(1);
  all.cancel();
  co_await all;
}
Task<void> by_timeout_scope(std::vector<TaskHandle<void>> tops) {
  TimeoutScope scope(1);
  co_await scope.run(await_all(std::move(tops)));
}
Task<void> by_wait_for(std::vector<TaskHandle<void>> tops) {
  co_await wait_for(await_all(std::move(tops)), 1);
}
Task<void> by_failing_sibling(std::vector<TaskHandle<void>> tops) {
  co_await await_all(std::move(tops), true);
}

// Cancels a graph of `parts` parts through `road`, which raises `raised`.
Task<void> leave_cancelled(World* world, std::vector<TaskHandle<void>> (*graph)(World*, int),
                           int parts, Task<void> (*road)(std::vector<TaskHandle<void>>),
                           std::string raised) {
  std::string what = "nothing";
  try {
    co_await road(graph(world, parts));
  } catch (...) {
    what = test::message_of(std::current_exception());
  }
  EXPECT_EQ(what, raised);
}

TEST(LoopShutdown, ItsWorkGrowsWithTheTasksAndTurnsNotWithTheirProduct) {
  // Thousands of tasks ending one turn apart, or awaiting each other in a chain: the shutdown
  // looks at each task a few times, where looking at every live task on every turn, or passing
  // the cancellation of each link on down the rest of its chain, would cost about
  // count * count / 2. Every other cancellation reaches each task once as well, however many
  // paths of shared awaits lead there: passed on along every path, it would cost count * count / 4
  // over a chain that count / 2 tasks await, and 2^(parts / 2) over a lattice.
  constexpr int kCount = 2000;
  constexpr int kLatticeParts = 32;
  struct Case {
    std::string name;
    std::function<Task<void>(World*)> leave;
    double grace_ms;
    int parts;
  };
  std::vector<Case> cases{
      {"shielded saves spared", [](World* w) { return leave_sessions(w, kCount, true); }, 5000,
       kCount},
      {"cleanups past the grace", [](World* w) { return leave_sessions(w, kCount, false); }, 100,
       kCount},
      {"cleanups with no grace", [](World* w) { return leave_sessions(w, kCount, false); }, 0,
       kCount},
      {"landings ending one turn apart, each leaving a task behind",
       [](World* w) { return leave_landings(w, kCount); }, 0, 3 * kCount},
      {"a chain, each link awaiting the one it spawned",
       [](World* w) { return leave_chain(w, kCount, true); }, 5000, kCount},
      {"a chain, each link awaiting the one started before it",
       [](World* w) { return leave_chain(w, kCount, false); }, 5000, kCount},
  };
  struct Road {
    const char* name;
    Task<void> (*cancel)(std::vector<TaskHandle<void>>);
    const char* raised;
  };
  const Road roads[] = {
      {"a handle's cancel", by_handle, ""},
      {"a TimeoutScope", by_timeout_scope, "timed out after 1 ms"},
      {"wait_for", by_wait_for, "timed out after 1 ms"},
      {"a fail-fast gather", by_failing_sibling, "a child failed"},
  };
  struct Graph {
    const char* name;
    std::vector<TaskHandle<void>> (*build)(World*, int);
    int parts;
  };
  const Graph graphs[] = {
      {"a lattice", lattice, kLatticeParts},
      {"tasks awaiting one chain", fan_in_over_a_chain, kCount},
  };
  for (const Road& road : roads) {
    for (const Graph& graph : graphs) {
      cases.push_back({std::string(road.name) + " over " + graph.name,
                       [road, graph](World* w) {
                         return leave_cancelled(w, graph.build, graph.parts, road.cancel,
                                                road.raised);
                       },
                       5000, graph.parts});
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    DefaultEventLoop loop({.virtual_time = true, .shutdown_grace_ms = c.grace_ms});
    loop.run_until_complete(c.leave(&world));
    const std::uint64_t cancelling = loop.cancel_steps();  // before the shutdown
    loop.shutdown();
    EXPECT_EQ(world.parts, c.parts);
    EXPECT_LE(cancelling, 8U * c.parts);
    EXPECT_LE(loop.shutdown_visits(), 8U * c.parts);
  }
}

Task<void> await_held(TaskHandle<void>* other) {
  co_await yield_now();  // the handle has been set
  co_await *other;
}

Task<void> gather_awaiter_of(TaskHandle<void>* self) { co_await gather(await_held(self)); }

// Leaves tasks awaiting each other to the shutdown: two through their handles, or one through the
// child it gathers; with `from_outside`, a task started before them awaits the first.
Task<void> leave_a_cycle(World* world, bool through_gather, bool from_outside) {
  if (from_outside) spawn(await_held(&world->first));
  if (through_gather) {
    world->first = spawn(gather_awaiter_of(&world->first));
  } else {
    world->first = spawn(await_held(&world->second));
    world->second = spawn(await_held(&world->first));
  }
  co_await sleep(1);
}

TEST(LoopShutdown, EndsTasksThatAwaitEachOther) {
  // One round cancels them all, passing each cancel on once: the one that comes back around to
  // where it began is delivered there, which ends the cycle.
  for (const bool through_gather : {false, true}) {
    for (const bool from_outside : {false, true}) {
      SCOPED_TRACE(testing::Message()
                   << "through gather " << through_gather << ", from outside " << from_outside);
      test_support::expect_ends_in_child(
          [through_gather, from_outside]() -> std::string {
            World world;
            run(leave_a_cycle(&world, through_gather, from_outside), {.virtual_time = true});
            const bool ended =
                world.first.cancelled() && (!world.second.valid() || world.second.cancelled());
            return ended ? "" : "a task of the cycle did not end cancelled";
          },
          std::chrono::seconds(60));
    }
  }
}

}  // namespace
}  // namespace korvel::async
