#include "korvel/runtime/workflow/runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <any>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/async/gather.hpp"
#include "korvel/async/handle.hpp"
#include "korvel/async/run.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/ids.hpp"
#include "korvel/logging/capture.hpp"
#include "korvel/middleware/pipeline.hpp"
#include "korvel/runtime/workflow/checkpoint.hpp"
#include "korvel/runtime/workflow/checkpoint_sqlite.hpp"
#include "korvel/runtime/workflow/errors.hpp"
#include "runtime/workflow/engine_support.hpp"

namespace korvel::runtime::workflow {
namespace {

using test::definition_of;
using test::edge;
using test::EventLog;
using test::scripted;
using test::ScriptedNode;

namespace fs = std::filesystem;

// Saves into an in-memory store and keeps every state the runtime saved; fails saves once `fail`
// is set.
class RecordingCheckpoints : public InMemoryCheckpointManager {
 public:
  async::Task<std::string> save_checkpoint(std::string workflow_id, Value state) override {
    if (fail) throw RuntimeError("checkpoint store is down");
    saved.push_back(state);
    return InMemoryCheckpointManager::save_checkpoint(std::move(workflow_id), std::move(state));
  }
  async::Task<std::optional<std::string>> save_guarded(std::string workflow_id, Value state,
                                                       CheckpointGuard admit) override {
    if (fail) throw RuntimeError("checkpoint store is down");
    saved.push_back(state);
    return InMemoryCheckpointManager::save_guarded(std::move(workflow_id), std::move(state),
                                                   std::move(admit));
  }
  std::vector<Value> saved;
  bool fail = false;
};

// A runtime on scripted executors with the definitions "flow" (a → approve → c, where approve
// waits for the input "approved") and "slow" (one node of 5 s).
struct Bench {
  std::shared_ptr<ScriptedNode> node = std::make_shared<ScriptedNode>();
  std::shared_ptr<RecordingCheckpoints> checkpoints = std::make_shared<RecordingCheckpoints>();
  std::shared_ptr<middleware::MiddlewarePipeline> middleware =
      std::make_shared<middleware::MiddlewarePipeline>();
  std::shared_ptr<WorkflowCheckpointInterface> store = checkpoints;
  WorkflowRuntime runtime;

  explicit Bench(std::shared_ptr<WorkflowCheckpointInterface> given = nullptr)
      : store(given ? given : checkpoints),
        runtime({.checkpoint_manager = store,
                 .engine = std::make_shared<WorkflowEngine>(
                     EngineOptions{.node_executors = {{"scripted", node}}}),
                 .middleware = middleware}) {
    async::run(register_all(&runtime));
  }

  static async::Task<void> register_all(WorkflowRuntime* runtime) {
    co_await runtime->register_workflow(std::make_shared<WorkflowDefinition>(definition_of(
        {scripted("a"), scripted("approve", {{"wait_unless", "approved"}}), scripted("c")},
        {edge("a", "approve"), edge("approve", "c")})));
    co_await runtime->register_workflow(std::make_shared<WorkflowDefinition>(
        definition_of({scripted("s", {{"sleep_ms", 5000}})}, {}, {{"name", "slow"}})));
  }

  WorkflowResult execute(WorkflowRequest request, WorkflowExecuteOptions options = {}) {
    return async::run(runtime.execute(std::move(request), std::move(options)),
                      {.virtual_time = true});
  }
  std::shared_ptr<WorkflowInstance> status(const std::string& id) {
    return async::run(runtime.get_status(id));
  }
  std::optional<WorkflowResult> resume(const std::string& id, Value input) {
    return async::run(runtime.resume(id, std::move(input)), {.virtual_time = true});
  }
};

std::string id_of(const WorkflowResult& result) {
  return result.metadata["workflow_id"].get<std::string>();
}

std::vector<std::string> keys_of_output(const WorkflowResult& result) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : result.output.items()) keys.push_back(key);
  return keys;
}

TEST(WorkflowRuntimeRuns, ApprovalWaitsAndResumeCompletesWithTheSameCaller) {
  Bench bench;
  const WorkflowResult waiting =
      bench.execute({.workflow_name = "flow", .input = {{"amount", 40}}, .tenant_id = "acme"});
  EXPECT_EQ(waiting.status, WorkflowStatus::WAITING);
  const std::string id = id_of(waiting);
  EXPECT_EQ(id.size(), 36u);

  std::shared_ptr<WorkflowInstance> record = bench.status(id);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->status, WorkflowStatus::WAITING);
  EXPECT_EQ(record->metadata["waiting_nodes"], Value::array({"approve"}));
  EXPECT_EQ(record->output, (Value{{"a", {{"node", "a"}}}}));
  EXPECT_EQ(record->visits.keys(), (std::vector<std::string>{"a", "approve"}));
  EXPECT_TRUE(record->completed_at);
  EXPECT_EQ(record->checkpoint_id, waiting.checkpoint_id);
  EXPECT_EQ(record->workflow_version, "1.0.0");
  // One checkpoint for the completion of "a", one at the end; both carry the caller.
  ASSERT_EQ(bench.checkpoints->saved.size(), 2u);
  EXPECT_EQ(bench.checkpoints->saved[0]["status"], "running");
  EXPECT_EQ(bench.checkpoints->saved[1]["status"], "waiting");
  EXPECT_EQ(bench.checkpoints->saved[1]["waiting_nodes"], Value::array({"approve"}));
  EXPECT_EQ(bench.checkpoints->saved[1]["tenant_id"], "acme");

  const std::optional<WorkflowResult> done = bench.resume(id, {{"approved", true}});
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status, WorkflowStatus::COMPLETED);
  EXPECT_EQ(keys_of_output(*done), (std::vector<std::string>{"a", "approve", "c"}));
  EXPECT_EQ(bench.node->calls["a"], 1);  // not run again
  EXPECT_EQ(bench.status(id), record);   // the same record, revived
  EXPECT_EQ(record->status, WorkflowStatus::COMPLETED);
  EXPECT_EQ(record->input, (Value{{"amount", 40}, {"approved", true}}));
  // Every run of the resumed workflow still ran for its tenant.
  EXPECT_EQ(bench.node->tenants, (std::vector<std::optional<std::string>>(4, "acme")));
  EXPECT_FALSE(bench.resume(id, {{"approved", true}}));  // a completed run is not resumed
}

TEST(WorkflowRuntimeRuns, ASecondRuntimeResumesAWaitingRunFromTheSqliteFile) {
  const fs::path path = fs::temp_directory_path() / ("korvel_wf_" + host::uuid4_hex() + ".db");
  std::string id;
  {
    Bench first(std::make_shared<SQLiteCheckpointManager>(path.string()));
    const WorkflowResult waiting = first.execute({.workflow_name = "flow", .tenant_id = "acme"});
    ASSERT_EQ(waiting.status, WorkflowStatus::WAITING);
    id = id_of(waiting);
  }
  Bench second(std::make_shared<SQLiteCheckpointManager>(path.string()));
  EXPECT_FALSE(second.status(id));
  const std::optional<WorkflowResult> done = second.resume(id, {{"approved", true}});
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status, WorkflowStatus::COMPLETED);
  EXPECT_EQ(second.node->calls.count("a"), 0u);
  EXPECT_EQ(second.node->tenants, (std::vector<std::optional<std::string>>(2, "acme")));
  EXPECT_EQ(second.status(id)->status, WorkflowStatus::COMPLETED);

  // A stored completed run: the rebuilt record is kept, nothing runs.
  Bench third(std::make_shared<SQLiteCheckpointManager>(path.string()));
  EXPECT_FALSE(third.resume(id, Value::object()));
  ASSERT_TRUE(third.status(id));
  EXPECT_EQ(third.status(id)->status, WorkflowStatus::COMPLETED);
  EXPECT_TRUE(third.node->calls.empty());
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path.string() + suffix);
}

TEST(WorkflowRuntimeRuns, TwoResumesOfOneWaitingRunRunItOnce) {
  const fs::path path = fs::temp_directory_path() / ("korvel_wf_" + host::uuid4_hex() + ".db");
  std::string id;
  {
    Bench first(std::make_shared<SQLiteCheckpointManager>(path.string()));
    id = id_of(first.execute({.workflow_name = "flow"}));
  }
  Bench second(std::make_shared<SQLiteCheckpointManager>(path.string()));
  auto both = [](WorkflowRuntime* runtime, std::string id) -> async::Task<std::vector<bool>> {
    auto [a, b] = co_await async::gather(runtime->resume(id, Value{{"approved", true}}),
                                         runtime->resume(id, Value{{"approved", true}}));
    co_return std::vector<bool>{a.has_value(), b.has_value()};
  };
  EXPECT_EQ(async::run(both(&second.runtime, id), {.virtual_time = true}),
            (std::vector<bool>{true, false}));
  EXPECT_EQ(second.node->calls["c"], 1);
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path.string() + suffix);
}

TEST(WorkflowRuntimeRuns, ACompletionIsCheckpointedWithItsChannelWrites) {
  Bench bench;
  WorkflowDefinition writer{
      .name = "writer",
      .version = "1",
      .nodes = {{.name = "a", .node_type = "scripted", .config = Value{{"writes", {{"total", 1}}}}},
                {.name = "b", .node_type = "scripted"}},
      .edges = {{.source = "a", .target = "b"}}};
  writer.channels["total"] = "add";
  async::run(bench.runtime.register_workflow(std::make_shared<WorkflowDefinition>(writer)));
  bench.execute({.workflow_name = "writer", .metadata = Value{{"workflow_id", "wr-1"}}});
  const std::vector<std::string> ids = async::run(bench.checkpoints->list_checkpoints("wr-1"));
  ASSERT_EQ(ids.size(), 3u);
  const std::optional<Value> first = async::run(bench.checkpoints->load_checkpoint(ids[0]));
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["node_outputs"], (Value{{"a", {{"node", "a"}}}}));
  EXPECT_EQ((*first)["channels"], (Value{{"total", 1}}));
}

TEST(WorkflowRuntimeRuns, RunIdsComeFromTheMetadataOrAreNew) {
  Bench bench;
  struct Case {
    Value metadata;
    std::optional<std::string> id;
  };
  std::vector<std::string> fresh;
  for (const Case& c : std::vector<Case>{{nullptr, std::nullopt},
                                         {Value{{"other", 1}}, std::nullopt},
                                         {Value{{"workflow_id", ""}}, std::nullopt},
                                         {Value{{"workflow_id", "mine"}}, "mine"}}) {
    SCOPED_TRACE(c.metadata.dump());
    const WorkflowResult result = bench.execute(
        {.workflow_name = "flow", .input = {{"approved", 1}}, .metadata = c.metadata});
    EXPECT_EQ(result.status, WorkflowStatus::COMPLETED);
    const std::string id = id_of(result);
    if (c.id) {
      EXPECT_EQ(id, *c.id);
    } else {
      EXPECT_EQ(id.size(), 36u);
      fresh.push_back(id);
    }
    EXPECT_TRUE(bench.status(id));
  }
  EXPECT_NE(fresh[0], fresh[1]);

  EXPECT_THROW(bench.execute({.workflow_name = "nope", .metadata = {{"workflow_id", "x"}}}),
               errors::WorkflowNotFoundError);
  EXPECT_FALSE(bench.status("x"));
  EXPECT_FALSE(bench.status("never"));
}

TEST(WorkflowRuntimeRuns, ARunOverItsTimeLimitIsAFailedResult) {
  Bench bench;
  const WorkflowResult result =
      bench.execute({.workflow_name = "slow", .timeout = 1.0, .metadata = {{"workflow_id", "t"}}});
  EXPECT_EQ(result.status, WorkflowStatus::FAILED);
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->code, "WORKFLOW_TIMEOUT");
  EXPECT_EQ(result.error->message, "workflow 'slow' timed out after 1.0s");
  EXPECT_EQ(result.total_duration_ms, 1000.0);
  EXPECT_EQ(result.nodes_skipped, 1);
  EXPECT_EQ(result.output, Value::object());
  EXPECT_TRUE(result.checkpoint_id);
  EXPECT_EQ(bench.node->cancelled, (std::vector<std::string>{"s"}));
  const auto record = bench.status("t");
  EXPECT_EQ(record->status, WorkflowStatus::FAILED);
  EXPECT_TRUE(record->completed_at);

  // No limit at 0 or below.
  for (double timeout : {0.0, -1.0}) {
    EXPECT_EQ(bench.execute({.workflow_name = "slow", .timeout = timeout}).status,
              WorkflowStatus::COMPLETED);
  }
}

TEST(WorkflowRuntimeRuns, TheCallerSeesEachCompletionAfterItsCheckpoint) {
  Bench bench;
  std::vector<std::string> seen;
  auto watch = [](Bench* bench, std::vector<std::string>* seen,
                  WorkflowChunk chunk) -> async::Task<void> {
    std::string line = chunk.event_type;
    if (chunk.event_type == "node.completed") {
      auto record = co_await bench->runtime.get_status(chunk.workflow_id);
      line += ":" + *chunk.node_name + ":" + std::to_string(bench->checkpoints->saved.size()) +
              ":" + (record->checkpoint_id ? "id" : "none");
    }
    seen->push_back(line);
  };
  bench.execute(
      {.workflow_name = "flow", .input = {{"approved", true}}},
      {.on_event = [&](const WorkflowChunk& chunk) { return watch(&bench, &seen, chunk); }});
  EXPECT_EQ(seen, (std::vector<std::string>{"node.started", "node.completed:a:1:id", "node.started",
                                            "node.completed:approve:2:id", "node.started",
                                            "node.completed:c:3:id", "workflow.completed"}));
  EXPECT_EQ(bench.checkpoints->saved.size(), 4u);
}

// Records each request it passes on and sets the input "approved"; answers `answer` instead of
// going on when one is given.
class RecordingMiddleware : public middleware::Middleware {
 public:
  async::Task<std::any> process(std::any request, middleware::Handler handler) override {
    auto workflow = std::any_cast<WorkflowRequest>(request);
    seen.push_back(workflow.workflow_name);
    if (answer.has_value()) co_return answer;
    workflow.input["approved"] = true;
    co_return co_await handler(std::any(std::move(workflow)));
  }
  std::vector<std::string> seen;
  std::any answer;
};

TEST(WorkflowRuntimeMiddleware, WrapsExecuteButNotStream) {
  Bench bench;
  // A pipeline without middleware is no wrapping.
  EXPECT_EQ(bench.execute({.workflow_name = "flow"}).status, WorkflowStatus::WAITING);

  auto recorder = std::make_shared<RecordingMiddleware>();
  bench.middleware->add(recorder);
  EventLog log;
  const WorkflowResult result =
      bench.execute({.workflow_name = "flow"}, {.on_event = log.callback()});
  EXPECT_EQ(result.status, WorkflowStatus::COMPLETED);  // the changed request ran
  EXPECT_EQ(recorder->seen, (std::vector<std::string>{"flow"}));
  EXPECT_EQ(log.chunks.back().event_type, "workflow.completed");  // the outer call's callback

  auto consume = [](WorkflowRuntime* runtime) -> async::Task<std::string> {
    auto events = runtime->stream({.workflow_name = "flow"});
    std::string last;
    while (auto chunk = co_await events.next()) last = chunk->event_type;
    co_return last;
  };
  EXPECT_EQ(async::run(consume(&bench.runtime)), "workflow.waiting");
  EXPECT_EQ(recorder->seen.size(), 1u);

  recorder->answer = std::string("not a result");
  EXPECT_THROW(bench.execute({.workflow_name = "flow"}), TypeError);
}

// The chunks of a stream, its error, and the run id the chunks carry.
struct Streamed {
  std::vector<WorkflowChunk> chunks;
  std::exception_ptr error;
};

// Takes chunks until the end or `stop_after` of them; then waits `linger_ms` before it drops an
// unfinished stream.
async::Task<Streamed> stream_all(WorkflowRuntime* runtime, WorkflowRequest request,
                                 std::size_t stop_after = SIZE_MAX, double linger_ms = 0) {
  Streamed out;
  auto events = runtime->stream(std::move(request));
  try {
    while (out.chunks.size() < stop_after) {
      auto chunk = co_await events.next();
      if (!chunk) break;
      out.chunks.push_back(std::move(*chunk));
    }
  } catch (...) {
    out.error = std::current_exception();
  }
  if (linger_ms > 0) co_await async::sleep(linger_ms);
  co_return out;  // an unfinished stream is dropped here
}

TEST(WorkflowRuntimeStream, EndsWithAWorkflowEvent) {
  Bench bench;
  const Streamed normal =
      async::run(stream_all(&bench.runtime, {.workflow_name = "flow", .input = {{"approved", 1}}}),
                 {.virtual_time = true});
  ASSERT_FALSE(normal.error);
  ASSERT_EQ(normal.chunks.size(), 7u);
  EXPECT_EQ(normal.chunks.back().event_type, "workflow.completed");
  const std::string id = normal.chunks.front().workflow_id;
  EXPECT_EQ(id.size(), 36u);
  for (const WorkflowChunk& chunk : normal.chunks) EXPECT_EQ(chunk.workflow_id, id);
  EXPECT_EQ(bench.status(id)->status, WorkflowStatus::COMPLETED);

  // Stopped by its time-out, the run emits no workflow event: the stream adds one.
  const Streamed timed_out = async::run(
      stream_all(&bench.runtime,
                 {.workflow_name = "slow", .timeout = 2.0, .metadata = {{"workflow_id", "s1"}}}),
      {.virtual_time = true});
  ASSERT_EQ(timed_out.chunks.size(), 2u);
  EXPECT_EQ(timed_out.chunks[0].event_type, "node.started");
  EXPECT_EQ(timed_out.chunks[1].event_type, "workflow.failed");
  EXPECT_EQ(timed_out.chunks[1].workflow_id, "s1");
  EXPECT_EQ(timed_out.chunks[1].status, WorkflowStatus::FAILED);
  EXPECT_EQ(timed_out.chunks[1].error, "workflow 'slow' timed out after 2.0s");

  const Streamed missing =
      async::run(stream_all(&bench.runtime, {.workflow_name = "nope"}), {.virtual_time = true});
  EXPECT_TRUE(missing.chunks.empty());
  EXPECT_THROW(std::rethrow_exception(missing.error), errors::WorkflowNotFoundError);
}

TEST(WorkflowRuntimeStream, ClosingEarlyCancelsTheRunAndRecordsIt) {
  Bench bench;
  auto body = [](Bench* bench) -> async::Task<Streamed> {
    Streamed streamed = co_await stream_all(
        &bench->runtime, {.workflow_name = "slow", .metadata = {{"workflow_id", "early"}}}, 1, 100);
    co_await async::sleep(10);  // the cancelled producer unwinds
    co_return streamed;
  };
  const Streamed early = async::run(body(&bench), {.virtual_time = true});
  ASSERT_EQ(early.chunks.size(), 1u);
  EXPECT_EQ(bench.node->cancelled, (std::vector<std::string>{"s"}));
  const auto record = bench.status("early");
  EXPECT_EQ(record->status, WorkflowStatus::CANCELLED);
  EXPECT_TRUE(record->completed_at);
  // The control is gone: pause and cancel find nothing to act on.
  EXPECT_NO_THROW(async::run(bench.runtime.cancel("early")));
}

TEST(WorkflowRuntimeRuns, AnErrorEscapingTheRunIsRecorded) {
  Bench bench;
  auto raise = [](WorkflowChunk chunk) -> async::Task<void> {
    if (chunk.event_type == "node.completed") throw ValueError("caller broke");
    co_return;
  };
  EXPECT_THROW(bench.execute({.workflow_name = "flow", .metadata = {{"workflow_id", "e"}}},
                             {.on_event = raise}),
               ValueError);
  const auto record = bench.status("e");
  EXPECT_EQ(record->status, WorkflowStatus::FAILED);
  ASSERT_TRUE(record->error);
  EXPECT_EQ(record->error->code, "WORKFLOW_RUN_ERROR");
  EXPECT_EQ(record->error->message, "caller broke");
  EXPECT_TRUE(record->completed_at);

  // The caller's own cancellation is recorded too.
  auto cancel_soon = [](WorkflowRuntime* runtime) -> async::Task<void> {
    auto run = async::spawn(
        runtime->execute({.workflow_name = "slow", .metadata = {{"workflow_id", "c"}}}));
    co_await async::sleep(100);
    run.cancel();
    try {
      co_await run;
    } catch (const async::CancelledError&) {
    }
  };
  async::run(cancel_soon(&bench.runtime), {.virtual_time = true});
  EXPECT_EQ(bench.status("c")->status, WorkflowStatus::CANCELLED);
}

TEST(WorkflowRuntimeBackground, StartReturnsTheLiveRecord) {
  Bench bench;
  auto body = [](Bench* bench) -> async::Task<void> {
    auto record = co_await bench->runtime.start("slow");
    EXPECT_EQ(record->status, WorkflowStatus::QUEUED);
    EXPECT_EQ(record->input, Value::object());
    EXPECT_EQ(record->created_at, record->updated_at);
    EXPECT_EQ(record->workflow_id.size(), 36u);
    co_await async::sleep(100);
    EXPECT_EQ(record->status, WorkflowStatus::RUNNING);
    co_await bench->runtime.pause(record->workflow_id);
    EXPECT_EQ(record->status, WorkflowStatus::PAUSED);
    co_await async::sleep(10000);
    EXPECT_EQ(record->status, WorkflowStatus::COMPLETED);  // the running batch was not held
    const auto found = co_await bench->runtime.get_status(record->workflow_id);
    EXPECT_EQ(found, record);
  };
  async::run(body(&bench), {.virtual_time = true});
  EXPECT_THROW(async::run(bench.runtime.start("nope")), errors::WorkflowNotFoundError);
}

TEST(WorkflowRuntimeBackground, PauseAndCancelRightAfterStartAct) {
  Bench bench;
  // Paused at once: nothing runs until the resume; the record shows the pause.
  auto paused = [](Bench* bench) -> async::Task<std::vector<WorkflowStatus>> {
    auto record = co_await bench->runtime.start("flow", Value{{"approved", true}});
    co_await bench->runtime.pause(record->workflow_id);
    co_await async::sleep(1000);
    std::vector<WorkflowStatus> seen{record->status};
    seen.push_back(bench->node->calls.empty() ? WorkflowStatus::CREATED : WorkflowStatus::RUNNING);
    co_await bench->runtime.resume(record->workflow_id);
    co_await async::sleep(1000);
    seen.push_back(record->status);
    co_return seen;
  };
  EXPECT_EQ(async::run(paused(&bench), {.virtual_time = true}),
            (std::vector<WorkflowStatus>{WorkflowStatus::PAUSED, WorkflowStatus::CREATED,
                                         WorkflowStatus::COMPLETED}));

  auto cancelled = [](Bench* bench) -> async::Task<WorkflowStatus> {
    auto record = co_await bench->runtime.start("slow");
    co_await bench->runtime.cancel(record->workflow_id);
    co_await async::sleep(1000);
    co_return record->status;
  };
  EXPECT_EQ(async::run(cancelled(&bench), {.virtual_time = true}), WorkflowStatus::CANCELLED);
}

TEST(WorkflowRuntimeBackground, AnEscapingErrorIsLoggedAndRecorded) {
  Bench bench;
  bench.checkpoints->fail = true;
  logging::LogCapture capture;
  auto body = [](Bench* bench) -> async::Task<std::shared_ptr<WorkflowInstance>> {
    auto record = co_await bench->runtime.start("flow");
    co_await async::sleep(1000);
    co_return record;
  };
  const auto record = async::run(body(&bench), {.virtual_time = true});
  EXPECT_EQ(record->status, WorkflowStatus::FAILED);
  EXPECT_EQ(record->error->message, "checkpoint store is down");
  std::vector<std::string> events;
  for (const auto& event : capture.events()) {
    if (event.logger_name == "korvel.runtime.workflow.runtime") events.push_back(event.event);
  }
  EXPECT_EQ(events, (std::vector<std::string>{"workflow_background_run_failed"}));
}

TEST(WorkflowRuntimeControl, ResumeOfUnknownOrLiveRuns) {
  Bench bench;
  EXPECT_FALSE(bench.resume("unknown", Value::object()));
  // A paused live run: resume answers nothing at once and ignores its input.
  auto live = [](Bench* bench) -> async::Task<std::pair<bool, WorkflowStatus>> {
    auto record = co_await bench->runtime.start("slow");
    co_await async::sleep(100);
    co_await bench->runtime.pause(record->workflow_id);
    const std::optional<WorkflowResult> answer =
        co_await bench->runtime.resume(record->workflow_id, Value{{"x", 1}});
    const bool answered = answer.has_value();
    const WorkflowStatus status = record->status;
    co_await async::sleep(10000);
    co_return std::make_pair(answered, status);
  };
  EXPECT_EQ(async::run(live(&bench), {.virtual_time = true}),
            std::make_pair(false, WorkflowStatus::RUNNING));
  EXPECT_TRUE(async::run(bench.runtime.health_check()));
  EXPECT_FALSE(async::run(bench.runtime.recover("unknown")));
  EXPECT_EQ(async::run(bench.runtime.definitions()).size(), 2u);
  EXPECT_EQ(async::run(bench.runtime.definition("slow"))->name, "slow");
}

TEST(WorkflowRuntimeControl, RecoverTakesOverOnlyARunCutOffWhileItRan) {
  Bench bench;
  auto recover = [&](const std::string& id) {
    return async::run(bench.runtime.recover(id), {.virtual_time = true});
  };
  // Cut off after the completion of "a" as by its process dying, after which its store takes
  // nothing more: the store says RUNNING, which `resume` leaves alone.
  auto die = [](RecordingCheckpoints* store, WorkflowChunk chunk) -> async::Task<void> {
    if (chunk.event_type == "node.completed") {
      store->fail = true;
      throw ValueError("process died");
    }
    co_return;
  };
  EXPECT_THROW(bench.execute({.workflow_name = "flow",
                              .input = {{"approved", true}},
                              .metadata = {{"workflow_id", "cut"}}},
                             {.on_event =
                                  [&](const WorkflowChunk& chunk) {
                                    return die(bench.checkpoints.get(), chunk);
                                  }}),
               ValueError);
  bench.checkpoints->fail = false;
  const auto record = bench.status("cut");
  EXPECT_FALSE(bench.resume("cut", Value::object()));
  const std::optional<WorkflowResult> recovered = recover("cut");
  ASSERT_TRUE(recovered);
  EXPECT_EQ(recovered->status, WorkflowStatus::COMPLETED);
  EXPECT_EQ(keys_of_output(*recovered), (std::vector<std::string>{"a", "approve", "c"}));
  EXPECT_EQ(bench.node->calls["a"], 1);
  EXPECT_EQ(bench.status("cut"), record);  // the same record, taken over
  EXPECT_EQ(record->status, WorkflowStatus::COMPLETED);
  EXPECT_FALSE(recover("cut"));  // ended now

  // Waiting for input, the run is not abandoned: `resume` continues it.
  const std::string waiting = id_of(bench.execute({.workflow_name = "flow"}));
  EXPECT_FALSE(recover(waiting));
  EXPECT_EQ(bench.status(waiting)->status, WorkflowStatus::WAITING);

  // Alive in this runtime: left to itself.
  auto live = [](Bench* bench) -> async::Task<bool> {
    auto started = co_await bench->runtime.start("slow");
    co_await async::sleep(100);
    const bool taken = (co_await bench->runtime.recover(started->workflow_id)).has_value();
    co_await async::sleep(10000);
    co_return taken;
  };
  EXPECT_FALSE(async::run(live(&bench), {.virtual_time = true}));
  EXPECT_EQ(bench.node->calls["s"], 1);
}

}  // namespace
}  // namespace korvel::runtime::workflow

namespace korvel::runtime::workflow {
namespace {

TEST(WorkflowRuntimeWiring, ADefaultRuntimeServesTheNodeTypesAndRunsAnApproval) {
  WorkflowRuntime runtime;
  for (const char* type : {"agent", "tool", "memory", "knowledge", "prompt", "model", "decision",
                           "human_approval", "map", "subworkflow"}) {
    SCOPED_TRACE(type);
    EXPECT_TRUE(runtime.engine()->has_executor(type));
  }
  auto body = [](WorkflowRuntime* runtime) -> async::Task<std::vector<WorkflowStatus>> {
    co_await runtime->register_workflow(std::make_shared<WorkflowDefinition>(definition_of(
        {Value{{"name", "approve"}, {"node_type", "human_approval"}},
         Value{{"name", "ask"}, {"node_type", "agent"}, {"config", {{"input", "hi"}}}}},
        {edge("approve", "ask"), edge("ask", "ask", "failure")})));
    const WorkflowResult waiting = co_await runtime->execute({.workflow_name = "flow"});
    const std::optional<WorkflowResult> resumed = co_await runtime->resume(
        waiting.metadata["workflow_id"].get<std::string>(), Value{{"approved", true}});
    std::vector<WorkflowStatus> statuses{waiting.status};
    if (resumed) statuses.push_back(resumed->status);
    // The agent node has no agent runtime: it fails, its failure edge handles it.
    if (resumed)
      statuses.push_back(resumed->nodes_failed == 1 ? WorkflowStatus::FAILED
                                                    : WorkflowStatus::CREATED);
    co_return statuses;
  };
  EXPECT_EQ(async::run(body(&runtime)),
            (std::vector<WorkflowStatus>{WorkflowStatus::WAITING, WorkflowStatus::COMPLETED,
                                         WorkflowStatus::FAILED}));
}

}  // namespace
}  // namespace korvel::runtime::workflow

namespace korvel::runtime::workflow {
namespace {

TEST(WorkflowRuntimeWiring, AGivenEngineKeepsItsMapAndGainsASubworkflowOnTheRegistry) {
  auto own_map = std::make_shared<ScriptedNode>("map");
  auto engine =
      std::make_shared<WorkflowEngine>(EngineOptions{.node_executors = {{"map", own_map}}});
  auto scripted_node = std::make_shared<ScriptedNode>();
  engine->register_executor(scripted_node);
  WorkflowRuntime runtime({.engine = engine});
  EXPECT_EQ(runtime.engine(), engine);
  EXPECT_TRUE(engine->has_executor("subworkflow"));
  EXPECT_FALSE(engine->has_executor("decision"));  // a given engine gets no service executors

  auto body = [](WorkflowRuntime* runtime) -> async::Task<WorkflowResult> {
    co_await runtime->register_workflow(std::make_shared<WorkflowDefinition>(
        definition_of({scripted("leaf")}, {}, {{"name", "child"}})));
    co_await runtime->register_workflow(std::make_shared<WorkflowDefinition>(definition_of(
        {Value{{"name", "sub"}, {"node_type", "subworkflow"}, {"config", {{"workflow", "child"}}}},
         Value{{"name", "each"}, {"node_type", "map"}}},
        {edge("sub", "each")}, {{"name", "parent"}})));
    co_return co_await runtime->execute({.workflow_name = "parent"});
  };
  const WorkflowResult result = async::run(body(&runtime), {.virtual_time = true});
  EXPECT_EQ(result.status, WorkflowStatus::COMPLETED);
  EXPECT_EQ(scripted_node->calls["leaf"], 1);  // the child ran on the runtime's registry
  EXPECT_EQ(own_map->calls["each"], 1);        // the engine's own map executor stayed
}

}  // namespace
}  // namespace korvel::runtime::workflow
