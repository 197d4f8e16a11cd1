// Several runtimes on one checkpoint store resuming one waiting run: the resume claims the run in
// the store, so exactly one continues it and the step after the wait runs once, whichever runtime
// holds the run's record and whichever comes first. A resumer that dies leaves its claim as a run
// cut off, which `recover` continues with that resume's input.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <any>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "korvel/async/event.hpp"
#include "korvel/async/run.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/ids.hpp"
#include "korvel/middleware/base.hpp"
#include "korvel/middleware/pipeline.hpp"
#include "korvel/runtime/workflow/checkpoint.hpp"
#include "korvel/runtime/workflow/checkpoint_sqlite.hpp"
#include "korvel/runtime/workflow/errors.hpp"
#include "korvel/runtime/workflow/runtime/runtime.hpp"
#include "runtime/workflow/engine_support.hpp"
#include "support/cancel_after.hpp"
#include "support/child_process.hpp"

namespace korvel::runtime::workflow {
namespace {

using test::DyingStore;

namespace fs = std::filesystem;

// "approve" waits until the input holds "approved", and then, the first time only, awaits
// `on_approved` when set; "charge" counts its runs and sleeps `charge_ms` (a payment call). One
// instance serves the runtimes of a test, on any thread.
class Steps : public WorkflowNodeInterface {
 public:
  std::string_view node_type() const override { return "step"; }
  async::Task<bool> validate(const NodeDefinition&) override { co_return true; }
  async::Task<NodeOutput> execute(const NodeDefinition& node,
                                  const WorkflowContext& context) override {
    NodeOutput out{.node_name = node.name, .success = true};
    if (node.name == "approve") {
      if (!context.input.contains("approved")) {
        out.success = false;
        out.waiting = true;
      } else if (on_approved) {
        const std::function<async::Task<void>()> hook = std::exchange(on_approved, nullptr);
        co_await hook();
      }
    } else if (node.name == "charge") {
      ++charges;
      if (charge_ms > 0) co_await async::sleep(charge_ms);
    }
    co_return out;
  }

  std::atomic<int> charges{0};
  double charge_ms = 0;
  std::function<async::Task<void>()> on_approved;
};

WorkflowDefinition refund() {
  auto step = [](const char* name) {
    return Value{{"name", name}, {"node_type", "step"}, {"config", Value::object()}};
  };
  return WorkflowDefinition::from_dict(Value{
      {"name", "refund"},
      {"nodes", Value::array({step("approve"), step("charge")})},
      {"edges", Value::array({Value{
                    {"source", "approve"}, {"target", "charge"}, {"edge_type", "success"}}})}});
}

const Value kApproved{{"approved", true}};

// A runtime on `store` running the refund's steps through `middleware` (none when null); the
// refund is registered unless `registered` is false.
std::unique_ptr<WorkflowRuntime> runtime_on(
    std::shared_ptr<WorkflowCheckpointInterface> store, std::shared_ptr<Steps> steps,
    std::shared_ptr<middleware::MiddlewarePipeline> middleware = nullptr, bool registered = true) {
  auto runtime = std::make_unique<WorkflowRuntime>(
      WorkflowRuntimeOptions{.checkpoint_manager = std::move(store),
                             .engine = std::make_shared<WorkflowEngine>(
                                 EngineOptions{.node_executors = {{"step", std::move(steps)}}}),
                             .middleware = std::move(middleware)});
  if (registered) {
    async::run(runtime->register_workflow(std::make_shared<WorkflowDefinition>(refund())));
  }
  return runtime;
}

// Runs the refund under `id` to its wait; false when it did not wait.
bool waits(WorkflowRuntime& runtime, const std::string& id) {
  const WorkflowResult result =
      async::run(runtime.execute({.workflow_name = "refund", .metadata = {{"workflow_id", id}}}));
  return result.status == WorkflowStatus::WAITING;
}

std::string latest_status(WorkflowCheckpointInterface& store, const std::string& id) {
  const std::optional<Value> latest = async::run(store.load_latest(id));
  return latest ? (*latest)["status"].get<std::string>() : "none";
}

// A database file removed, with its WAL companions, at the end of the test.
struct TempFile {
  fs::path path = fs::temp_directory_path() / ("korvel_claim_" + host::uuid4_hex() + ".db");
  ~TempFile() {
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path.string() + suffix);
  }
};

TEST(WorkflowResumeClaim, ASecondRuntimeResumingWhileTheFirstRunsTheRestAnswersNothing) {
  struct Case {
    const char* name;
    bool sqlite;             // two stores on one file, else one in-memory store shared
    bool holder_goes_first;  // the runtime that ran the run to its wait resumes first
  };
  for (const Case& c : std::vector<Case>{{"sqlite, the holder first", true, true},
                                         {"sqlite, the other first", true, false},
                                         {"in memory, the holder first", false, true},
                                         {"in memory, the other first", false, false}}) {
    SCOPED_TRACE(c.name);
    TempFile file;
    auto store_of = [&]() -> std::shared_ptr<WorkflowCheckpointInterface> {
      return std::make_shared<SQLiteCheckpointManager>(file.path.string());
    };
    const std::shared_ptr<WorkflowCheckpointInterface> shared =
        c.sqlite ? store_of() : std::make_shared<InMemoryCheckpointManager>();
    auto steps = std::make_shared<Steps>();
    auto holder = runtime_on(shared, steps);
    auto other = runtime_on(c.sqlite ? store_of() : shared, steps);
    ASSERT_TRUE(waits(*holder, "r1"));
    WorkflowRuntime& first = c.holder_goes_first ? *holder : *other;
    WorkflowRuntime& second = c.holder_goes_first ? *other : *holder;

    // The second resume comes while the first runs the waiting step again, right after its claim
    // and before any checkpoint of its run: on the first's loop (one in-memory store) or, as
    // another process would, on a thread and loop of its own.
    std::optional<WorkflowResult> second_answer;
    steps->on_approved = [&]() -> async::Task<void> {
      if (c.sqlite) {
        std::thread elsewhere([&] { second_answer = async::run(second.resume("r1", kApproved)); });
        elsewhere.join();
      } else {
        second_answer = co_await second.resume("r1", kApproved);
      }
    };
    const std::optional<WorkflowResult> first_answer = async::run(first.resume("r1", kApproved));
    ASSERT_TRUE(first_answer);
    EXPECT_EQ(first_answer->status, WorkflowStatus::COMPLETED);
    EXPECT_FALSE(second_answer) << "both runtimes continued the run";
    EXPECT_EQ(steps->charges.load(), 1);
    EXPECT_EQ(latest_status(*shared, "r1"), "completed");
    // Resumed again once it ended, by either: nothing.
    EXPECT_FALSE(async::run(second.resume("r1", kApproved)));
    EXPECT_FALSE(async::run(first.resume("r1", kApproved)));
    EXPECT_EQ(steps->charges.load(), 1);
  }
}

TEST(WorkflowResumeClaim, TwoProcessesResumingEachRunAtOnceRunItOnce) {
  // Two runtimes on one file, each on its own thread and loop, released together on each of a
  // fixed number of waiting runs: however the threads interleave, one resume per run continues
  // it. The payment step's sleep gives a resume that does not see the other's claim the time to
  // run it again.
  constexpr int kRuns = 8;
  TempFile file;
  auto steps = std::make_shared<Steps>();
  steps->charge_ms = 5;
  auto a = runtime_on(std::make_shared<SQLiteCheckpointManager>(file.path.string()), steps);
  auto b = runtime_on(std::make_shared<SQLiteCheckpointManager>(file.path.string()), steps);
  for (int run = 0; run < kRuns; ++run) {
    const std::string id = "run-" + std::to_string(run);
    ASSERT_TRUE(waits(*a, id));
    std::atomic<int> ready{0};
    std::atomic<int> answered{0};
    auto resume = [&](WorkflowRuntime& runtime) {
      ++ready;
      while (ready < 2) std::this_thread::yield();
      if (async::run(runtime.resume(id, kApproved))) ++answered;
    };
    std::thread other([&] { resume(*b); });
    resume(*a);
    other.join();
    EXPECT_EQ(answered.load(), 1) << id;
    EXPECT_EQ(steps->charges.load(), run + 1) << id;
  }
}

// Answers each claim a while after it is stored, as a store waiting for another writer's lock
// or a slow network does.
class SlowClaims : public InMemoryCheckpointManager {
 public:
  async::Task<std::optional<StoredCheckpoint>> claim_latest(std::string workflow_id,
                                                            CheckpointClaim claim) override {
    std::optional<StoredCheckpoint> claimed =
        co_await InMemoryCheckpointManager::claim_latest(std::move(workflow_id), std::move(claim));
    co_await async::sleep(50);
    co_return claimed;
  }
};

// Turns every request away, as an admission check does.
class Refusing : public middleware::Middleware {
 public:
  async::Task<std::any> process(std::any, middleware::Handler) override {
    throw ValueError("turned away");
    co_return std::any();
  }
};

async::Task<bool> cancelled_and_settled(async::Task<std::optional<WorkflowResult>> resume) {
  const bool cancelled = co_await test_support::cancelled_after(std::move(resume), 10);
  co_await async::sleep(200);  // lets a save that outlives the resume land
  co_return cancelled;
}

TEST(WorkflowResumeClaim, AResumeWhoseRunNeverBeginsLeavesItWaitingForTheNext) {
  // Each resume claims the run and then never runs it: the claim, left as the run's latest
  // checkpoint, would say RUNNING for good and turn every later resume away.
  struct Case {
    const char* name;
    std::function<void(const std::shared_ptr<SlowClaims>&, const std::shared_ptr<Steps>&,
                       WorkflowRuntime& holder)>
        resume_that_never_runs;
  };
  const std::vector<Case> cases{
      {"the definition is not registered on the resuming runtime",
       [](const auto& store, const auto& steps, WorkflowRuntime&) {
         auto bare = runtime_on(store, steps, nullptr, false);
         EXPECT_THROW(async::run(bare->resume("r1", kApproved)), errors::WorkflowNotFoundError);
       }},
      {"a middleware of the resuming runtime turns the request away",
       [](const auto& store, const auto& steps, WorkflowRuntime&) {
         auto pipeline = std::make_shared<middleware::MiddlewarePipeline>();
         pipeline->add(std::make_shared<Refusing>());
         auto guarded = runtime_on(store, steps, pipeline);
         EXPECT_THROW(async::run(guarded->resume("r1", kApproved)), ValueError);
       }},
      {"the resume is cancelled while the store saves its claim",
       [](const auto&, const auto&, WorkflowRuntime& holder) {
         EXPECT_TRUE(async::run(cancelled_and_settled(holder.resume("r1", kApproved)),
                                {.virtual_time = true}));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = std::make_shared<SlowClaims>();
    auto steps = std::make_shared<Steps>();
    auto holder = runtime_on(store, steps);
    ASSERT_TRUE(waits(*holder, "r1"));
    c.resume_that_never_runs(store, steps, *holder);
    EXPECT_EQ(latest_status(*store, "r1"), "waiting");
    EXPECT_EQ(steps->charges.load(), 0);
    const std::optional<WorkflowResult> resumed = async::run(holder->resume("r1", kApproved));
    ASSERT_TRUE(resumed);
    EXPECT_EQ(resumed->status, WorkflowStatus::COMPLETED);
    EXPECT_EQ(steps->charges.load(), 1);
  }
}

async::Task<void> never() {
  async::Event nobody_sets;
  co_await nobody_sets.wait();
}

// After a resumer died right after its claim, the store holds that claim: the run RUNNING with
// the resume's input. Another runtime's resume answers nothing; its `recover` ends the run as
// the resume would have, and the payment step runs once.
void expect_claim_recovered(WorkflowCheckpointInterface& store, WorkflowRuntime& survivor,
                            Steps& steps) {
  const std::optional<Value> latest = async::run(store.load_latest("r1"));
  ASSERT_TRUE(latest);
  EXPECT_EQ((*latest)["status"], "running");
  EXPECT_EQ((*latest)["input"], kApproved);
  EXPECT_FALSE(async::run(survivor.resume("r1", kApproved)));
  const std::optional<WorkflowResult> recovered = async::run(survivor.recover("r1"));
  ASSERT_TRUE(recovered);
  EXPECT_EQ(recovered->status, WorkflowStatus::COMPLETED);
  EXPECT_EQ(steps.charges.load(), 1);
  EXPECT_EQ(latest_status(store, "r1"), "completed");
}

TEST(WorkflowResumeClaim, ARunWhoseResumerDiedKilledIsRecoveredFromTheSqliteFile) {
  TempFile file;
  // The run waits in one process; a second resumes it and is killed once it has claimed it,
  // as approve runs again: no destructor, no clean close. Both are forked before this test
  // runs a loop of its own.
  const pid_t ran = test_support::fork_child([&] {
    auto runtime = runtime_on(std::make_shared<SQLiteCheckpointManager>(file.path.string()),
                              std::make_shared<Steps>());
    return waits(*runtime, "r1") ? 0 : 3;
  });
  ASSERT_EQ(test_support::exit_code_of(ran), 0);
  const pid_t resumer = fork();
  ASSERT_NE(resumer, -1);
  if (resumer == 0) {
    try {
      auto steps = std::make_shared<Steps>();
      steps->on_approved = []() -> async::Task<void> {
        kill(getpid(), SIGKILL);
        co_return;
      };
      auto runtime =
          runtime_on(std::make_shared<SQLiteCheckpointManager>(file.path.string()), steps);
      async::run(runtime->resume("r1", kApproved));
    } catch (...) {
    }
    _exit(1);  // reached only when the kill did not happen
  }
  int status = 0;
  ASSERT_EQ(waitpid(resumer, &status, 0), resumer);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the resumer was not killed";

  auto store = std::make_shared<SQLiteCheckpointManager>(file.path.string());
  auto steps = std::make_shared<Steps>();
  auto survivor = runtime_on(store, steps);
  expect_claim_recovered(*store, *survivor, *steps);
}

TEST(WorkflowResumeClaim, ARunWhoseResumerDiedIsRecoveredFromASharedMemoryStore) {
  auto store = std::make_shared<DyingStore>();
  auto dying_steps = std::make_shared<Steps>();
  auto dying = runtime_on(store, dying_steps);
  ASSERT_TRUE(waits(*dying, "r1"));
  // Once claimed, the resumer's store takes nothing more and its run never goes on: cut off
  // (its task cancelled), it stores no end.
  dying_steps->on_approved = [&store]() -> async::Task<void> {
    store->dead = true;
    co_await never();
  };
  EXPECT_TRUE(async::run(test_support::cancelled_after(dying->resume("r1", kApproved), 10),
                         {.virtual_time = true}));
  store->dead = false;
  auto steps = std::make_shared<Steps>();
  auto survivor = runtime_on(store, steps);
  expect_claim_recovered(*store, *survivor, *steps);
}

}  // namespace
}  // namespace korvel::runtime::workflow
