// A second start of a run id the runtime is already running (a request its client sent again) is
// refused with an error naming the run, on every road that starts a run under a given id, before
// it runs a step: the store would admit its saves, which name this very runtime. The first run
// goes on as if alone; once it has ended, the id runs again.
#include <gtest/gtest.h>

#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/async/gather.hpp"
#include "korvel/async/run.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/host/ids.hpp"
#include "korvel/runtime/workflow/checkpoint.hpp"
#include "korvel/runtime/workflow/checkpoint_sqlite.hpp"
#include "korvel/runtime/workflow/errors.hpp"
#include "korvel/runtime/workflow/runtime/runtime.hpp"
#include "runtime/workflow/engine_support.hpp"

namespace korvel::runtime::workflow {
namespace {

namespace fs = std::filesystem;

using test::definition_of;
using test::edge;
using test::scripted;
using test::ScriptedNode;

// A database file removed, with its WAL companions, at the end of the test.
struct TempFile {
  fs::path path = fs::temp_directory_path() / ("korvel_same_id_" + host::uuid4_hex() + ".db");
  ~TempFile() {
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path.string() + suffix);
  }
};

// How a run of the id "same" is started: awaited, streamed (its chunks taken as they come) or,
// for the first run only, in the background (under the id `start` gave it).
enum class Road { execute, stream, start };

const char* name_of(Road road) {
  switch (road) {
    case Road::execute:
      return "execute";
    case Road::stream:
      return "stream";
    case Road::start:
      return "start";
  }
  return "?";
}

// Runs `id` on `road` and answers how it ended: the run's status, or the error it raised.
async::Task<std::string> run_on(WorkflowRuntime* runtime, Road road, std::string id) {
  const WorkflowRequest request{.workflow_name = "flow", .metadata = Value{{"workflow_id", id}}};
  try {
    if (road == Road::stream) {
      auto events = runtime->stream(request);
      std::string last;
      while (auto chunk = co_await events.next()) last = chunk->event_type;
      co_return last;
    }
    co_return to_string((co_await runtime->execute(request)).status);
  } catch (const errors::WorkflowError& error) {
    co_return std::string("raised: ") + error.what();
  }
}

// Waits for the background run `id` to end and answers its status as recorded.
async::Task<std::string> background_end(WorkflowRuntime* runtime, std::string id) {
  for (;;) {
    const WorkflowStatus status = (co_await runtime->get_status(id))->status;
    if (status != WorkflowStatus::QUEUED && status != WorkflowStatus::RUNNING) {
      co_return to_string(status);
    }
    co_await async::sleep(10);
  }
}

TEST(WorkflowSameRunId, ASecondStartOfARunningIdIsRefusedBeforeItRunsAStep) {
  struct Case {
    Road first;
    Road second;
    double second_after_ms;  // 0: before the first run has run a step (a start still queued)
  };
  const std::vector<Case> cases{
      {Road::execute, Road::execute, 30}, {Road::execute, Road::stream, 30},
      {Road::stream, Road::execute, 30},  {Road::start, Road::execute, 0},
      {Road::start, Road::stream, 30},    {Road::execute, Road::execute, 0}};
  const std::vector<std::pair<
      const char*, std::function<std::shared_ptr<WorkflowCheckpointInterface>(const std::string&)>>>
      stores{{"in memory",
              [](const std::string&) { return std::make_shared<InMemoryCheckpointManager>(); }},
             {"sqlite", [](const std::string& path) {
                return std::make_shared<SQLiteCheckpointManager>(path);
              }}};
  for (const auto& [store_name, make_store] : stores) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(store_name) + ": " + name_of(c.first) + " then " +
                   name_of(c.second) + " after " + std::to_string(c.second_after_ms) + " ms");
      const TempFile file;
      const std::shared_ptr<WorkflowCheckpointInterface> store = make_store(file.path.string());
      auto node = std::make_shared<ScriptedNode>();
      WorkflowRuntime runtime({.checkpoint_manager = store,
                               .engine = std::make_shared<WorkflowEngine>(
                                   EngineOptions{.node_executors = {{"scripted", node}}})});
      async::run(runtime.register_workflow(std::make_shared<WorkflowDefinition>(
          definition_of({scripted("a", {{"sleep_ms", 20}}), scripted("b", {{"sleep_ms", 20}}),
                         scripted("c", {{"sleep_ms", 20}})},
                        {edge("a", "b"), edge("b", "c")}))));
      auto body = [&]() -> async::Task<std::vector<std::string>> {
        std::string id = "same";
        std::optional<async::Task<std::string>> first;
        if (c.first == Road::start) {
          id = (co_await runtime.start("flow", Value::object()))->workflow_id;
          first = background_end(&runtime, id);
        } else {
          first = run_on(&runtime, c.first, id);
        }
        auto second = [&](std::string run) -> async::Task<std::string> {
          if (c.second_after_ms > 0) co_await async::sleep(c.second_after_ms);
          co_return co_await run_on(&runtime, c.second, std::move(run));
        };
        auto [one, two] = co_await async::gather(std::move(*first), second(id));
        // Once the first run has ended, the id runs again.
        std::string again = co_await run_on(&runtime, Road::execute, id);
        co_return std::vector<std::string>{one, two, again, id};
      };
      const std::vector<std::string> ended = async::run(body(), {.virtual_time = true});
      const std::string ended_as = c.first == Road::stream ? "workflow.completed" : "completed";
      EXPECT_EQ(ended[0], ended_as) << "the first run";
      EXPECT_EQ(ended[1],
                "raised: workflow run '" + ended[3] + "' is already running in this runtime")
          << "the second start";
      EXPECT_EQ(ended[2], "completed") << "the id run again after the first ended";
      EXPECT_EQ(node->calls, (std::map<std::string, int>{{"a", 2}, {"b", 2}, {"c", 2}}))
          << "once by the first run and once by the run after it";
      EXPECT_EQ(async::run(store->load_latest(ended[3]))->at("status"), "completed");
    }
  }
}

// An in-memory store whose claims take 100 ms of loop time to land once `slow` is set.
class SlowClaims : public InMemoryCheckpointManager {
 public:
  bool slow = false;
  async::Task<std::optional<StoredCheckpoint>> claim_latest(std::string id,
                                                            CheckpointClaim claim) override {
    if (slow) co_await async::sleep(100);
    co_return co_await InMemoryCheckpointManager::claim_latest(std::move(id), std::move(claim));
  }
};

TEST(WorkflowSameRunId, AResumeWhoseClaimLandsBesideARunOfTheIdLeavesThatRunAlone) {
  // The run "same" of "waits" waits for an approval; a resume with it saves its claim, landing in
  // 100 ms, while an execute of "same" on "flow" begins 60 ms later (its first save lands after
  // the claim) or after the resumed run has begun. The later of the two is refused; the execute,
  // when it runs, keeps the record and the store free of the resume's input.
  for (const double execute_after_ms : {60.0, 150.0}) {
    SCOPED_TRACE("execute after " + std::to_string(execute_after_ms) + " ms");
    auto store = std::make_shared<SlowClaims>();
    auto node = std::make_shared<ScriptedNode>();
    WorkflowRuntime runtime({.checkpoint_manager = store,
                             .engine = std::make_shared<WorkflowEngine>(
                                 EngineOptions{.node_executors = {{"scripted", node}}})});
    async::run(runtime.register_workflow(std::make_shared<WorkflowDefinition>(
        definition_of({scripted("a", {{"sleep_ms", 50}}), scripted("b", {{"sleep_ms", 50}})},
                      {edge("a", "b")}))));
    async::run(runtime.register_workflow(std::make_shared<WorkflowDefinition>(definition_of(
        {scripted("w", {{"wait_unless", "approved"}}), scripted("c", {{"sleep_ms", 50}})},
        {edge("w", "c")}, Value{{"name", "waits"}}))));
    auto body = [&]() -> async::Task<std::vector<std::string>> {
      const WorkflowRequest waits{.workflow_name = "waits",
                                  .metadata = Value{{"workflow_id", "same"}}};
      EXPECT_EQ((co_await runtime.execute(waits)).status, WorkflowStatus::WAITING);
      store->slow = true;
      auto resumed = [&]() -> async::Task<std::string> {
        try {
          const std::optional<WorkflowResult> result =
              co_await runtime.resume("same", Value{{"approved", true}});
          co_return result ? to_string(result->status) : "nothing";
        } catch (const errors::WorkflowError& error) {
          co_return std::string("raised: ") + error.what();
        }
      };
      auto executed = [&]() -> async::Task<std::string> {
        co_await async::sleep(execute_after_ms);
        co_return co_await run_on(&runtime, Road::execute, "same");
      };
      auto [resume, execute] = co_await async::gather(resumed(), executed());
      co_return std::vector<std::string>{resume, execute};
    };
    const std::vector<std::string> ended = async::run(body(), {.virtual_time = true});
    const std::string refused = "raised: workflow run 'same' is already running in this runtime";
    const std::shared_ptr<WorkflowInstance> record = async::run(runtime.get_status("same"));
    const std::optional<Value> latest = async::run(store->load_latest("same"));
    if (execute_after_ms < 100) {
      EXPECT_EQ(ended, (std::vector<std::string>{refused, "completed"}));
      EXPECT_FALSE(record->input.contains("approved"))
          << "the resume's record took the run's place";
      EXPECT_FALSE(latest->at("input").contains("approved"));
      EXPECT_EQ(node->calls, (std::map<std::string, int>{{"w", 1}, {"a", 1}, {"b", 1}}));
    } else {
      EXPECT_EQ(ended, (std::vector<std::string>{"completed", refused}));
      EXPECT_TRUE(record->input.contains("approved"));
      EXPECT_EQ(node->calls, (std::map<std::string, int>{{"w", 2}, {"c", 1}}));
    }
    EXPECT_EQ(record->status, WorkflowStatus::COMPLETED);
    EXPECT_EQ(latest->at("status"), "completed");
  }
}

}  // namespace
}  // namespace korvel::runtime::workflow
