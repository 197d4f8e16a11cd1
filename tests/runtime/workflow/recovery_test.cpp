// Runs cut off part-way, then taken over by a second runtime through `recover`: the outcome must
// be the uninterrupted run's, and no node the checkpoint holds as completed may run again. A run
// its caller ended is stored as ended, and `recover` leaves it alone, also while its end is being
// stored; a `resume` then waits for that end, so the store never says "waiting" again after it;
// a save of that end that never returns does not keep the loop from ending.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/async/event.hpp"
#include "korvel/async/gather.hpp"
#include "korvel/async/handle.hpp"
#include "korvel/async/run.hpp"
#include "korvel/async/shield.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/async/wait_for.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/ids.hpp"
#include "korvel/runtime/workflow/checkpoint.hpp"
#include "korvel/runtime/workflow/checkpoint_sqlite.hpp"
#include "korvel/runtime/workflow/runtime/runtime.hpp"
#include "runtime/workflow/engine_support.hpp"
#include "support/cancel_after.hpp"
#include "support/child_process.hpp"
#include "support/ends_in_child.hpp"

namespace korvel::runtime::workflow {
namespace {

using test::definition_of;
using test::DyingStore;
using test::edge;
using test::scripted;
using test::ScriptedNode;

namespace fs = std::filesystem;

// Answers the channels as they stand while it runs, so a join run before every branch of its
// fan-out was done shows in its output.
class SnapshotNode : public WorkflowNodeInterface {
 public:
  std::string_view node_type() const override { return "snapshot"; }
  async::Task<bool> validate(const NodeDefinition&) override { co_return true; }
  async::Task<NodeOutput> execute(const NodeDefinition& node,
                                  const WorkflowContext& context) override {
    ++calls;
    co_return NodeOutput{
        .node_name = node.name, .success = true, .output = Value{{"seen", context.channels}}};
  }
  int calls = 0;
};

Value branch_writes(const std::string& name, int amount) {
  return Value{{"writes", {{"log", name}, {"total", amount}}}};
}

// A source, a fan-out of three branches (`middle` the config of the second), a join that records
// the channels it found, and a final node summing up.
WorkflowDefinition fan_in(Value middle) {
  return definition_of(
      {scripted("source", {{"writes", {{"log", "source"}}}}),
       scripted("b1", branch_writes("b1", 1)), scripted("b2", std::move(middle)),
       scripted("b3", branch_writes("b3", 3)),
       Value{{"name", "join"},
             {"node_type", "snapshot"},
             {"config", {{"writes", {{"joined", "$nodes.join.seen"}}}}}},
       scripted("final", {{"writes", {{"log", "final"}, {"summary", "$state.total"}}}})},
      {edge("source", "b1"), edge("source", "b2"), edge("source", "b3"), edge("b1", "join"),
       edge("b2", "join"), edge("b3", "join"), edge("join", "final")},
      {{"name", "fan_in"},
       {"channels", {{"log", "append"}, {"total", "add"}}},
       {"channel_defaults", {{"log", Value::array()}, {"total", 0}}}});
}

// A runtime over `store` with fresh executors, so the calls it counts are its own.
struct Runner {
  std::shared_ptr<ScriptedNode> node = std::make_shared<ScriptedNode>();
  std::shared_ptr<SnapshotNode> snapshot = std::make_shared<SnapshotNode>();
  WorkflowRuntime runtime;

  Runner(std::shared_ptr<WorkflowCheckpointInterface> store, const WorkflowDefinition& definition)
      : runtime({.checkpoint_manager = std::move(store),
                 .engine = std::make_shared<WorkflowEngine>(EngineOptions{
                     .node_executors = {{"scripted", node}, {"snapshot", snapshot}}})}) {
    async::run(runtime.register_workflow(std::make_shared<WorkflowDefinition>(definition)));
  }

  int calls(const std::string& name) {
    return name == "join" ? snapshot->calls : node->calls[name];
  }
};

struct CutOff {};  // thrown to end a run at a chosen event, as its process dying would

async::Task<void> delivered() { co_return; }

// Counts the run's events into `seen` and calls `end` at the `cut`-th (1-based; 0: never).
EventCallback counting(std::shared_ptr<std::size_t> seen, std::size_t cut = 0,
                       std::function<void()> end = nullptr) {
  return [seen = std::move(seen), cut, end = std::move(end)](const WorkflowChunk&) {
    if (++*seen == cut) end();
    return delivered();
  };
}

EventCallback cut_at(std::size_t cut, std::function<void()> end) {
  return counting(std::make_shared<std::size_t>(0), cut, std::move(end));
}

// What a run ends with, compared as maps.
struct Outcome {
  WorkflowStatus status{};
  Value output{};
  Value channels{};
  Value waiting_nodes{};
};

Outcome outcome_of(const WorkflowResult& result, const WorkflowInstance& record) {
  const Value* waiting = host::find_key(result.metadata, "waiting_nodes");
  return Outcome{.status = result.status,
                 .output = result.output,
                 .channels = record.channels,
                 .waiting_nodes = waiting != nullptr ? *waiting : Value::array()};
}

void expect_same(const Outcome& got, const Outcome& want) {
  EXPECT_EQ(got.status, want.status);
  EXPECT_TRUE(value_equal(got.output, want.output)) << got.output.dump();
  EXPECT_TRUE(value_equal(got.channels, want.channels)) << got.channels.dump();
  EXPECT_EQ(got.waiting_nodes, want.waiting_nodes);
}

// Runs `definition` to its end on a store of its own; its outcome and how many events it had.
std::pair<Outcome, std::size_t> uninterrupted(const WorkflowDefinition& definition) {
  Runner runner(std::make_shared<InMemoryCheckpointManager>(), definition);
  auto events = std::make_shared<std::size_t>(0);
  const WorkflowResult result = async::run(runner.runtime.execute(
      {.workflow_name = definition.name, .metadata = {{"workflow_id", "whole"}}},
      {.on_event = counting(events)}));
  auto record = async::run(runner.runtime.get_status("whole"));
  return {outcome_of(result, *record), *events};
}

// Recovers the run "cut" from `store` in a new runtime and checks it against `want`.
void expect_recovered(const std::shared_ptr<WorkflowCheckpointInterface>& store,
                      const WorkflowDefinition& definition, const Outcome& want) {
  const std::optional<Value> latest = async::run(store->load_latest("cut"));
  ASSERT_TRUE(latest);
  EXPECT_NE((*latest)["status"], "completed");  // the final checkpoint was never saved
  Runner second(store, definition);
  const std::optional<WorkflowResult> result = async::run(second.runtime.recover("cut"));
  ASSERT_TRUE(result);
  expect_same(outcome_of(*result, *async::run(second.runtime.get_status("cut"))), want);
  for (const auto& [name, output] : (*latest)["node_outputs"].items()) {
    EXPECT_EQ(second.calls(name), 0) << name << " ran again";
  }
}

TEST(WorkflowRecovery, ARunCutAtAnyEventEndsAsItWouldHaveUninterrupted) {
  struct Case {
    const char* name;
    Value middle;  // the second branch
  };
  for (const Case& c :
       std::vector<Case>{{"every branch completes", branch_writes("b2", 2)},
                         {"a branch waits for approval", Value{{"wait", true}}},
                         {"a branch fails and nothing handles it", Value{{"fail", "broken"}}}}) {
    const WorkflowDefinition definition = fan_in(c.middle);
    const auto [want, events] = uninterrupted(definition);
    // A run cut before its first completion left no checkpoint: there is nothing to recover.
    for (std::size_t cut = 2; cut <= events; ++cut) {
      SCOPED_TRACE(std::string(c.name) + ", cut at event " + std::to_string(cut));
      auto store = std::make_shared<DyingStore>();
      Runner first(store, definition);
      EXPECT_THROW(async::run(first.runtime.execute(
                       {.workflow_name = "fan_in", .metadata = {{"workflow_id", "cut"}}},
                       {.on_event = cut_at(cut,
                                           [&store] {
                                             store->dead = true;
                                             throw CutOff{};
                                           })})),
                   CutOff);
      store->dead = false;
      expect_recovered(store, definition, want);
    }
  }
}

// Runs the fan-in under the id "cut" on the SQLite file `path` in a child process that kills
// itself with SIGKILL at the run's `cut`-th event: no destructor, no flush, no clean close.
void run_killed_at(const std::string& path, std::size_t cut) {
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    try {
      Runner runner(std::make_shared<SQLiteCheckpointManager>(path),
                    fan_in(branch_writes("b2", 2)));
      async::run(
          runner.runtime.execute({.workflow_name = "fan_in", .metadata = {{"workflow_id", "cut"}}},
                                 {.on_event = cut_at(cut, [] { kill(getpid(), SIGKILL); })}));
    } catch (...) {
    }
    _exit(1);  // reached only when the kill did not happen
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child was not killed";
}

TEST(WorkflowRecovery, ARunKilledAtAnyEventIsRecoveredFromItsSqliteFileByAnotherProcess) {
  const WorkflowDefinition definition = fan_in(branch_writes("b2", 2));
  // Events: 1 source started, 2 completed, 3-5 the branches started, 6-8 completed, 9-10 the
  // join, 11-12 the final node, 13 the run's end. Killed after the source, before the fan-out
  // runs, between two branches of it, after the join, and at the very end.
  const std::vector<std::size_t> cuts{2, 4, 6, 7, 10, 13};
  // Every child is forked before this process runs a loop of its own, so none inherits the
  // half of a worker pool.
  const fs::path dir = fs::temp_directory_path() / ("korvel_wf_kill_" + host::uuid4_hex());
  fs::create_directories(dir);
  for (std::size_t cut : cuts) run_killed_at((dir / (std::to_string(cut) + ".db")).string(), cut);
  const auto [want, events] = uninterrupted(definition);
  EXPECT_EQ(events, 13u);
  for (std::size_t cut : cuts) {
    SCOPED_TRACE("killed at event " + std::to_string(cut));
    expect_recovered(
        std::make_shared<SQLiteCheckpointManager>((dir / (std::to_string(cut) + ".db")).string()),
        definition, want);
  }
  fs::remove_all(dir);
}

// a -> b -> c -> d, each node 50 ms of loop time.
WorkflowDefinition chain() {
  const Value slow{{"sleep_ms", 50}};
  return definition_of(
      {scripted("a", slow), scripted("b", slow), scripted("c", slow), scripted("d", slow)},
      {edge("a", "b"), edge("b", "c"), edge("c", "d")}, {{"name", "chain"}});
}

// The ways a caller ends a run without a result: at 120 ms (while "c" runs), or once "b" has
// completed. A stream is closed either while the loop goes on or as its main task returns, so
// that the loop's shutdown cancels the run a second time while it unwinds.
enum class CallerEnd {
  kTaskCancelled,
  kWaitTimedOut,
  kCallbackRaised,
  kStreamClosed,
  kStreamClosedAsTheLoopEnds
};

WorkflowRequest chain_run() {
  return {.workflow_name = "chain", .metadata = {{"workflow_id", "r1"}}};
}

async::Task<void> raise_after_b(WorkflowChunk chunk) {
  if (chunk.event_type == "node.completed" && chunk.node_name == "b") {
    throw ValueError("the caller broke");
  }
  co_return;
}

// Ends the run "r1" as `end` says; false when the caller did not see the error that way of
// ending it raises (closing a stream raises none).
async::Task<bool> end_run(WorkflowRuntime* runtime, CallerEnd end) {
  if (end == CallerEnd::kTaskCancelled) {
    co_return co_await test_support::cancelled_after_waiting(runtime->execute(chain_run()),
                                                             async::sleep(120));
  }
  if (end == CallerEnd::kWaitTimedOut) {
    try {
      co_await async::wait_for(runtime->execute(chain_run()), 120);
    } catch (const TimeoutError&) {
      co_return true;
    }
    co_return false;
  }
  if (end == CallerEnd::kCallbackRaised) {
    try {
      co_await runtime->execute(chain_run(), {.on_event = raise_after_b});
    } catch (const ValueError&) {
      co_return true;
    }
    co_return false;
  }
  {
    auto events = runtime->stream(chain_run());
    while (auto chunk = co_await events.next()) {
      if (chunk->event_type == "node.completed" && chunk->node_name == "b") break;
    }
  }  // closed before the run's end
  // The cancelled run unwinds while the loop goes on, or while it shuts down.
  if (end == CallerEnd::kStreamClosed) co_await async::sleep(10);
  co_return true;
}

TEST(WorkflowRecovery, ARunItsCallerEndedIsStoredAsEndedAndNotRecoveredByAnotherProcess) {
  struct Case {
    const char* name;
    CallerEnd end;
    WorkflowStatus status;
  };
  const std::vector<Case> cases{
      {"task cancelled", CallerEnd::kTaskCancelled, WorkflowStatus::CANCELLED},
      {"wait_for timed out", CallerEnd::kWaitTimedOut, WorkflowStatus::CANCELLED},
      {"event callback raised", CallerEnd::kCallbackRaised, WorkflowStatus::FAILED},
      {"stream closed early", CallerEnd::kStreamClosed, WorkflowStatus::CANCELLED},
      {"stream closed as the loop ends", CallerEnd::kStreamClosedAsTheLoopEnds,
       WorkflowStatus::CANCELLED},
  };
  const fs::path dir = fs::temp_directory_path() / ("korvel_wf_end_" + host::uuid4_hex());
  fs::create_directories(dir);
  auto file_of = [&dir](const Case& c) { return (dir / (std::string(c.name) + ".db")).string(); };
  // Every first process ends before this one runs a loop of its own.
  for (const Case& c : cases) {
    const pid_t first = test_support::fork_child([&] {
      Runner runner(std::make_shared<SQLiteCheckpointManager>(file_of(c)), chain());
      const bool raised = async::run(end_run(&runner.runtime, c.end), {.virtual_time = true});
      const auto record = async::run(runner.runtime.get_status("r1"));
      return raised && record && record->status == c.status ? 0 : 3;
    });
    EXPECT_EQ(test_support::exit_code_of(first), 0)
        << c.name << ": the first process did not see the run end as its caller ended it";
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = std::make_shared<SQLiteCheckpointManager>(file_of(c));
    EXPECT_EQ(async::run(store->list_runs()), (std::vector<std::string>{"r1"}));
    const std::optional<Value> latest = async::run(store->load_latest("r1"));
    ASSERT_TRUE(latest);
    EXPECT_EQ((*latest)["status"], host::to_string(c.status));
    EXPECT_TRUE((*latest)["node_outputs"].contains("b"));
    Runner second(store, chain());
    EXPECT_FALSE(async::run(second.runtime.recover("r1"), {.virtual_time = true}));
    EXPECT_TRUE(second.node->calls.empty()) << "the second process ran nodes of the ended run";
    const auto record = async::run(second.runtime.get_status("r1"));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->status, c.status);
  }
  fs::remove_all(dir);
}

// Takes 200 ms of loop time over every save of a run's end, or only of the ends whose status is
// `only` (the other saves at once, so that saves land out of the order they began in, as on a
// remote or pooled store), so that a `recover` or `resume` can come while that end is being
// stored. While `fail` is set, those slow saves fail once their time is up.
class SlowEndStore : public InMemoryCheckpointManager {
 public:
  explicit SlowEndStore(std::string only = "") : only_(std::move(only)) {}

  async::Task<std::optional<std::string>> save_guarded(std::string workflow_id, Value state,
                                                       CheckpointGuard admit) override {
    if (state["status"] != "running" && (only_.empty() || state["status"] == only_)) {
      co_await async::sleep(200);
      if (fail) throw RuntimeError("the store lost the save");
    }
    co_return co_await InMemoryCheckpointManager::save_guarded(std::move(workflow_id),
                                                               std::move(state), std::move(admit));
  }
  bool fail = false;

 private:
  std::string only_;
};

// Never ends a save of a run's end, as a store whose write hangs would not.
class HangingEndStore : public InMemoryCheckpointManager {
 public:
  async::Task<std::optional<std::string>> save_guarded(std::string workflow_id, Value state,
                                                       CheckpointGuard admit) override {
    if (state["status"] != "running") {
      async::Event nobody_sets;
      co_await nobody_sets.wait();
    }
    co_return co_await InMemoryCheckpointManager::save_guarded(std::move(workflow_id),
                                                               std::move(state), std::move(admit));
  }
};

// Cancels "r1" of the chain while "c" runs and returns while the save of the run's end is under
// way.
async::Task<void> cancel_the_run(WorkflowRuntime* runtime) {
  auto run = async::spawn(runtime->execute(chain_run()));
  co_await async::sleep(120);
  run.cancel();
  co_await async::sleep(10);
}

// Runs "r1" of the chain shielded, as a host that wants it finished though it is cancelled.
async::Task<void> shielded_run(WorkflowRuntime* runtime) {
  co_await async::shield(runtime->execute(chain_run()));
}

// Leaves the shielded run to the loop's shutdown, which cuts it at the grace's end while "c" runs.
async::Task<void> leave_a_shielded_run(WorkflowRuntime* runtime) {
  async::spawn(shielded_run(runtime));
  co_await async::sleep(10);
}

TEST(WorkflowRecovery, TheLoopEndsThoughTheSaveOfACancelledRunsEndNeverReturns) {
  struct Case {
    const char* name;
    async::Task<void> (*main)(WorkflowRuntime*);
    double grace_ms;
  };
  const std::vector<Case> cases{
      {"cancelled by its caller", cancel_the_run, 5000},
      {"shielded and cut by the loop's shutdown", leave_a_shielded_run, 120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A hang fails the test instead of stalling the run.
    test_support::expect_ends_in_child(
        [&c]() -> std::string {
          Runner runner(std::make_shared<HangingEndStore>(), chain());
          async::run(c.main(&runner.runtime),
                     {.virtual_time = true, .shutdown_grace_ms = c.grace_ms});
          return "";
        },
        std::chrono::seconds(120));
  }
}

// Runs "r1" of the chain, cancelled at `cancel_at` ms (0: never), and calls `recover` at
// `recover_at` ms; whether `recover` ran the run again.
async::Task<bool> recovered_while_ending(WorkflowRuntime* runtime, double cancel_at,
                                         double recover_at) {
  auto run = async::spawn(runtime->execute(chain_run()));
  if (cancel_at > 0) {
    co_await async::sleep(cancel_at);
    run.cancel();
  }
  co_await async::sleep(recover_at - cancel_at);
  const bool recovered = (co_await runtime->recover("r1")).has_value();
  try {
    co_await run;
  } catch (const async::CancelledError&) {
  }
  co_return recovered;
}

TEST(WorkflowRecovery, ARecoverWhileTheRunsEndIsBeingStoredLeavesTheRunEnded) {
  struct Case {
    const char* name;
    double cancel_at;
    double recover_at;  // while the end is being stored
    WorkflowStatus status;
    int d_calls;
  };
  // The nodes end at 50, 100, 150 and 200 ms.
  const std::vector<Case> cases{
      {"cancelled while c runs", 120, 130, WorkflowStatus::CANCELLED, 0},
      {"completed", 0, 250, WorkflowStatus::COMPLETED, 1},
      {"cancelled during the final save", 210, 250, WorkflowStatus::COMPLETED, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = std::make_shared<SlowEndStore>();
    Runner runner(store, chain());
    EXPECT_FALSE(async::run(recovered_while_ending(&runner.runtime, c.cancel_at, c.recover_at),
                            {.virtual_time = true}));
    EXPECT_EQ(runner.calls("c"), 1);
    EXPECT_EQ(runner.calls("d"), c.d_calls);
    EXPECT_EQ(async::run(runner.runtime.get_status("r1"))->status, c.status);
    const std::optional<Value> latest = async::run(store->load_latest("r1"));
    ASSERT_TRUE(latest);
    EXPECT_EQ((*latest)["status"], host::to_string(c.status));
  }
}

// a -> approve -> c, where approve waits until the input holds "approved".
WorkflowDefinition approval() {
  return definition_of(
      {scripted("a"), scripted("approve", {{"wait_unless", "approved"}}), scripted("c")},
      {edge("a", "approve"), edge("approve", "c")}, {{"name", "approval"}});
}

async::Task<std::optional<WorkflowResult>> approve(WorkflowRuntime* runtime) {
  return runtime->resume("w", Value{{"approved", true}});
}

// How the caller resumes "w" once its record says WAITING.
enum class Resumer { kOnce, kTwiceAtOnce, kCancelledWhileWaitingThenAgain };

// How many of the resumes answered a result, and whether the input of one cancelled was kept.
struct Resumed {
  int answered = 0;
  bool cancelled_input_kept = false;
};

// Runs "w" of the approval flow to its WAITING end and resumes it, as `how` says, as soon as its
// record says WAITING: while that end is still being stored.
async::Task<Resumed> resumed_while_ending(WorkflowRuntime* runtime, Resumer how) {
  auto run = async::spawn(
      runtime->execute({.workflow_name = "approval", .metadata = {{"workflow_id", "w"}}}));
  std::shared_ptr<WorkflowInstance> record;
  for (;;) {
    record = co_await runtime->get_status("w");
    if (record && record->status == WorkflowStatus::WAITING) break;
    co_await async::sleep(1);
  }
  Resumed resumed;
  if (how == Resumer::kCancelledWhileWaitingThenAgain) {
    const bool cancelled = co_await test_support::cancelled_after(approve(runtime), 50);
    if (!cancelled) co_return resumed;
    resumed.cancelled_input_kept = record->input.contains("approved");
  }
  if (how == Resumer::kTwiceAtOnce) {
    auto [first, second] = co_await async::gather(approve(runtime), approve(runtime));
    resumed.answered = static_cast<int>(first.has_value()) + static_cast<int>(second.has_value());
  } else {
    const std::optional<WorkflowResult> answer = co_await approve(runtime);
    resumed.answered = answer.has_value() ? 1 : 0;
  }
  try {
    co_await run;
  } catch (const RuntimeError&) {  // the end's save failed: the run's caller hears of it
  }
  co_return resumed;
}

TEST(WorkflowRecovery, AResumeWhileTheRunsWaitingEndIsBeingStoredRunsTheRestOnce) {
  struct Case {
    const char* name;
    Resumer how;
    bool save_fails;
  };
  const std::vector<Case> cases{
      {"resumed once", Resumer::kOnce, false},
      {"resumed twice at once", Resumer::kTwiceAtOnce, false},
      {"the first resumer cancelled while it waits", Resumer::kCancelledWhileWaitingThenAgain,
       false},
      {"the end's save fails", Resumer::kOnce, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = std::make_shared<SlowEndStore>("waiting");
    store->fail = c.save_fails;
    Runner first(store, approval());
    const Resumed resumed =
        async::run(resumed_while_ending(&first.runtime, c.how), {.virtual_time = true});
    EXPECT_EQ(resumed.answered, 1);  // the approval is not lost
    EXPECT_FALSE(resumed.cancelled_input_kept);
    EXPECT_EQ(first.calls("c"), 1);
    EXPECT_EQ(async::run(first.runtime.get_status("w"))->status, WorkflowStatus::COMPLETED);
    const std::optional<Value> latest = async::run(store->load_latest("w"));
    ASSERT_TRUE(latest);
    EXPECT_EQ((*latest)["status"], "completed");
    // Another process given the same approval finds the run done.
    Runner second(store, approval());
    EXPECT_FALSE(async::run(approve(&second.runtime), {.virtual_time = true}));
    EXPECT_TRUE(second.node->calls.empty()) << "the second process ran nodes of the ended run";
  }
}

}  // namespace
}  // namespace korvel::runtime::workflow
