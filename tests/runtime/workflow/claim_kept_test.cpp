// A run's claim is kept from the moment it is taken until its end is saved: while a resumed or
// recovered run is still on its way to the engine (a middleware, a registry's look-up awaiting
// longer than the lease), and across host code that computes on the loop's thread one call after
// another (reducers, routers, the event callback, a stream's consumer, the routers a resume runs
// again, those of a sub-workflow's child run). A renewal the store answers slowly holds a call
// up a third of a lease at most, the store asked again only once it counts as failed, and the
// caller's cancel still cancels at once; a renewal never answered leaves the next one to keep the
// claim. The run renews no more than its saves and keeper leave to renew, a renewal answered late
// holds no call up when the loop is free, and a renewal that finds the run taken over stops it.
#include <gtest/gtest.h>

#include <any>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/event.hpp"
#include "korvel/async/event_loop.hpp"
#include "korvel/async/handle.hpp"
#include "korvel/async/run.hpp"
#include "korvel/async/shield.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/async/wait_for.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/ids.hpp"
#include "korvel/middleware/base.hpp"
#include "korvel/middleware/pipeline.hpp"
#include "korvel/runtime/workflow/channels.hpp"
#include "korvel/runtime/workflow/checkpoint.hpp"
#include "korvel/runtime/workflow/checkpoint_sqlite.hpp"
#include "korvel/runtime/workflow/edges.hpp"
#include "korvel/runtime/workflow/errors.hpp"
#include "korvel/runtime/workflow/registry.hpp"
#include "korvel/runtime/workflow/runtime/runtime.hpp"
#include "runtime/workflow/engine_support.hpp"
#include "runtime/workflow/forwarding_store.hpp"
#include "runtime/workflow/retrying_store.hpp"
#include "support/manual_clock.hpp"

namespace korvel::runtime::workflow {
namespace {

namespace fs = std::filesystem;

// Hands every operation to `inner` and notes, after each one that may move a run's claim, the
// wall clock and the end of the claim's term as the store then holds it (none: no claim).
class TermLog : public test::ForwardingStore {
 public:
  struct Seen {
    double at = 0;
    std::optional<double> until;
  };

  using ForwardingStore::ForwardingStore;

  async::Task<std::string> save_checkpoint(std::string id, Value state) override {
    std::string saved = co_await inner_->save_checkpoint(id, std::move(state));
    co_await note(id);
    co_return saved;
  }
  async::Task<std::optional<StoredCheckpoint>> claim_latest(std::string id,
                                                            CheckpointClaim claim) override {
    std::optional<StoredCheckpoint> claimed = co_await inner_->claim_latest(id, std::move(claim));
    co_await note(id);
    co_return claimed;
  }
  async::Task<std::optional<std::string>> save_guarded(std::string id, Value state,
                                                       CheckpointGuard admit) override {
    std::optional<std::string> saved =
        co_await inner_->save_guarded(id, std::move(state), std::move(admit));
    co_await note(id);
    co_return saved;
  }
  async::Task<std::optional<double>> renew_claim(std::string id, std::string runtime,
                                                 double lease_seconds) override {
    std::optional<double> at = co_await inner_->renew_claim(id, std::move(runtime), lease_seconds);
    co_await note(id);
    co_return at;
  }
  async::Task<std::optional<Value>> load_claim(std::string id) override {
    return inner_->load_claim(std::move(id));
  }

  // Each store operation of the run `id` that came after the term the one before it left had
  // ended: a moment at which another host could have taken the run over.
  std::vector<std::string> lapses(const std::string& id) const {
    std::vector<std::string> found;
    const std::vector<Seen>& seen = seen_.at(id);
    for (std::size_t i = 1; i < seen.size(); ++i) {
      if (seen[i - 1].until && seen[i].at >= *seen[i - 1].until) {
        found.push_back("operation " + std::to_string(i) + " came " +
                        std::to_string(seen[i].at - *seen[i - 1].until) +
                        " s after the term ended");
      }
    }
    return found;
  }
  // Whether the run `id` holds no claim after its last operation (its end released it).
  bool released(const std::string& id) const { return !seen_.at(id).back().until; }
  // Forgets what was noted so far (the claims of runtimes other than the one under test).
  void forget() { seen_.clear(); }

 private:
  async::Task<void> note(std::string id) {
    const std::optional<Value> claim = co_await inner_->load_claim(id);
    seen_[id].push_back(
        {.at = host::now_utc().epoch_seconds(),
         .until = claim ? std::optional<double>((*claim)["until"].get<double>()) : std::nullopt});
  }

  std::map<std::string, std::vector<Seen>> seen_;
};

// A database file removed, with its WAL companions, at the end of the test.
struct TempFile {
  fs::path path = fs::temp_directory_path() / ("korvel_kept_" + host::uuid4_hex() + ".db");
  ~TempFile() {
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path.string() + suffix);
  }
};

// The stores a claim is kept in: the library's two and a user's store of the interface's own
// members (which keeps claims in the states).
struct StoreKind {
  const char* name;
  std::function<std::shared_ptr<WorkflowCheckpointInterface>(const std::string& path)> make;
};
std::vector<StoreKind> store_kinds() {
  return {
      {"in memory",
       [](const std::string&) { return std::make_shared<InMemoryCheckpointManager>(); }},
      {"sqlite",
       [](const std::string& path) { return std::make_shared<SQLiteCheckpointManager>(path); }},
      {"a user's store",
       [](const std::string&) { return std::make_shared<test::RetryingStore>(); }},
  };
}

// Lets `ms` of loop time pass, the wall clock moving with it.
async::Task<void> pass_time(test_support::ManualWallClock* clock, double ms) {
  for (double passed = 0; passed < ms; passed += 50) {
    co_await async::sleep(50);
    clock->advance_ms(50);
  }
}

// Node type "step": counts its runs; waits while its config says "wait" and the input lacks
// "approved"; fails its first run when its config says "fails_first".
class CountedStep : public WorkflowNodeInterface {
 public:
  std::string_view node_type() const override { return "step"; }
  async::Task<bool> validate(const NodeDefinition&) override { co_return true; }
  async::Task<NodeOutput> execute(const NodeDefinition& node,
                                  const WorkflowContext& context) override {
    ++runs[node.name];
    if (node.config.contains("wait") && !context.input.contains("approved")) {
      co_return NodeOutput{.node_name = node.name, .waiting = true};
    }
    if (node.config.contains("fails_first") && runs[node.name] == 1) {
      co_return NodeOutput{.node_name = node.name, .error = "first run"};
    }
    co_return NodeOutput{.node_name = node.name, .success = true};
  }
  std::map<std::string, int> runs;
};

// Registers `w` on `runtime` and runs it as run "r1" until it waits for an approval.
void start_waiting(WorkflowRuntime& runtime, const Value& w) {
  async::run(runtime.register_workflow(
      std::make_shared<WorkflowDefinition>(WorkflowDefinition::from_dict(w))));
  ASSERT_EQ(async::run(runtime.execute({.workflow_name = "w", .metadata = {{"workflow_id", "r1"}}}))
                .status,
            WorkflowStatus::WAITING);
}

Value step(const std::string& name, Value config = Value::object()) {
  return Value{{"name", name}, {"node_type", "step"}, {"config", std::move(config)}};
}

// A middleware that, once `slow` is set, lets `ms` pass (the loop free, the wall clock moving)
// before handing on, or, with `turns_away`, answers for the run instead.
class AwaitingGate : public middleware::Middleware {
 public:
  AwaitingGate(test_support::ManualWallClock* clock, double ms) : clock_(clock), ms_(ms) {}
  bool slow = false;
  bool turns_away = false;
  async::Task<std::any> process(std::any request, middleware::Handler next) override {
    if (slow) co_await pass_time(clock_, ms_);
    if (turns_away) co_return std::any(WorkflowResult{.status = WorkflowStatus::FAILED});
    co_return co_await next(std::move(request));
  }

 private:
  test_support::ManualWallClock* clock_;
  double ms_;
};

// A registry whose look-ups let `ms` pass, as a definition store answering slowly does, once
// `slow` is set.
class AwaitingRegistry : public InMemoryWorkflowRegistry {
 public:
  AwaitingRegistry(test_support::ManualWallClock* clock, double ms) : clock_(clock), ms_(ms) {}
  bool slow = false;

 protected:
  async::Task<std::shared_ptr<WorkflowDefinition>> do_get(
      std::string name, std::optional<std::string> version) override {
    if (slow) co_await pass_time(clock_, ms_);
    co_return co_await InMemoryWorkflowRegistry::do_get(std::move(name), std::move(version));
  }

 private:
  test_support::ManualWallClock* clock_;
  double ms_;
};

// The checkpoint of the run "r1" of "w" cut off after "s", with the lapsed claim of a runtime on
// another machine, at `now`.
Value cut_after_s(double now) {
  return Value{{"workflow_id", "r1"},
               {"workflow_name", "w"},
               {"workflow_version", "1.0.0"},
               {"status", "running"},
               {"input", Value{{"approved", true}}},
               {"node_outputs", {{"s", Value::object()}}},
               {"channels", Value::object()},
               {"visits", {{"s", 1}}},
               {"waiting_nodes", Value::array()},
               {"created_at", now - 60},
               {"updated_at", now - 60},
               {"user_id", nullptr},
               {"session_id", nullptr},
               {"tenant_id", nullptr},
               {"claim",
                {{"host", ""},
                 {"runtime", host::uuid4()},
                 {"boot", "b-2"},
                 {"pid_namespace", "pid:[1]"},
                 {"pid", 7},
                 {"process_start", 1},
                 {"at", now - 60},
                 {"until", now - 30}}}};
}

TEST(WorkflowClaimKept, AClaimIsKeptFromItsTakeWhileTheRunIsOnItsWayToTheEngine) {
  // A 3 s term; on the way from the claim to the engine a middleware or the registry's look-up
  // lets 4.5 s pass. "w" is s -> h -> t, h waiting for approval: a resume continues it from h, a
  // recovery from where "r1" was cut off after s.
  constexpr double kLease = 3;
  constexpr double kAwaitMs = 4500;
  const Value w{{"name", "w"},
                {"nodes", Value::array({step("s"), step("h", {{"wait", true}}), step("t")})},
                {"edges", Value::array({test::edge("s", "h"), test::edge("h", "t")})}};
  for (const bool resumed : {true, false}) {
    for (const bool through_middleware : {true, false}) {
      for (const StoreKind& kind : store_kinds()) {
        SCOPED_TRACE(std::string(resumed ? "a resume" : "a recovery") + " through " +
                     (through_middleware ? "a middleware" : "a registry's look-up") + ", " +
                     kind.name);
        TempFile file;
        test_support::ManualWallClock clock;
        auto store = std::make_shared<TermLog>(kind.make(file.path.string()));
        auto steps = std::make_shared<CountedStep>();
        auto registry = std::make_shared<AwaitingRegistry>(&clock, kAwaitMs);
        auto gate = std::make_shared<AwaitingGate>(&clock, kAwaitMs);
        auto pipeline = std::make_shared<middleware::MiddlewarePipeline>();
        pipeline->add(gate);
        WorkflowRuntime runtime({.registry = registry,
                                 .checkpoint_manager = store,
                                 .engine = std::make_shared<WorkflowEngine>(
                                     EngineOptions{.node_executors = {{"step", steps}}}),
                                 .middleware = pipeline,
                                 .claim_lease_seconds = kLease});
        async::run(runtime.register_workflow(
            std::make_shared<WorkflowDefinition>(WorkflowDefinition::from_dict(w))));
        if (resumed) {
          const WorkflowResult first = async::run(
              runtime.execute({.workflow_name = "w", .metadata = {{"workflow_id", "r1"}}}));
          ASSERT_EQ(first.status, WorkflowStatus::WAITING);
        } else {
          async::run(store->save_checkpoint("r1", cut_after_s(clock.now().epoch_seconds())));
        }
        gate->slow = through_middleware;
        registry->slow = !through_middleware;
        store->forget();  // from the take on
        const std::optional<WorkflowResult> result = async::run(
            resumed ? runtime.resume("r1", Value{{"approved", true}}) : runtime.recover("r1"),
            {.virtual_time = true});
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, WorkflowStatus::COMPLETED);
        EXPECT_EQ(store->lapses("r1"), std::vector<std::string>{});
        EXPECT_TRUE(store->released("r1"));
        const std::map<std::string, int> once =
            resumed ? std::map<std::string, int>{{"s", 1}, {"h", 2}, {"t", 1}}
                    : std::map<std::string, int>{{"h", 1}, {"t", 1}};
        EXPECT_EQ(steps->runs, once) << "a step ran other than as one uninterrupted host runs it";
      }
    }
  }
}

TEST(WorkflowClaimKept, AResumeTurnedAwayAfterItsKeptClaimWasRenewedWaitsForTheNextResume) {
  // A 3 s term; a middleware lets 2 s pass, time for the keeper to renew the resume's claim,
  // then answers for the run without running it. The claim is released all the same: the run
  // waits again, and the next resume runs it.
  const Value w{{"name", "w"},
                {"nodes", Value::array({step("h", {{"wait", true}}), step("t")})},
                {"edges", Value::array({test::edge("h", "t")})}};
  for (const StoreKind& kind : store_kinds()) {
    SCOPED_TRACE(kind.name);
    TempFile file;
    test_support::ManualWallClock clock;
    const std::shared_ptr<WorkflowCheckpointInterface> store = kind.make(file.path.string());
    auto steps = std::make_shared<CountedStep>();
    auto gate = std::make_shared<AwaitingGate>(&clock, 2000);
    auto pipeline = std::make_shared<middleware::MiddlewarePipeline>();
    pipeline->add(gate);
    WorkflowRuntime runtime({.checkpoint_manager = store,
                             .engine = std::make_shared<WorkflowEngine>(
                                 EngineOptions{.node_executors = {{"step", steps}}}),
                             .middleware = pipeline,
                             .claim_lease_seconds = 3});
    ASSERT_NO_FATAL_FAILURE(start_waiting(runtime, w));
    gate->slow = gate->turns_away = true;
    const Value approved{{"approved", true}};
    ASSERT_TRUE(async::run(runtime.resume("r1", approved), {.virtual_time = true}));
    EXPECT_EQ(async::run(store->load_latest("r1"))->at("status"), "waiting")
        << "the turned-away resume left its claim";
    gate->slow = gate->turns_away = false;
    const std::optional<WorkflowResult> resumed = async::run(runtime.resume("r1", approved));
    ASSERT_TRUE(resumed);
    EXPECT_EQ(resumed->status, WorkflowStatus::COMPLETED);
    EXPECT_EQ(steps->runs, (std::map<std::string, int>{{"h", 2}, {"t", 1}}));
  }
}

// Hands every operation to an in-memory store, except that, once `stall` is set, the save of a
// run's end (a state no longer going) waits until `answer` is set; counts renewals.
class StalledEnds : public InMemoryCheckpointManager {
 public:
  async::Task<std::optional<std::string>> save_guarded(std::string id, Value state,
                                                       CheckpointGuard admit) override {
    const std::string status = state.at("status").get<std::string>();
    if (stall && status != "running") {
      reached.set();
      co_await answer.wait();
    }
    co_return co_await InMemoryCheckpointManager::save_guarded(std::move(id), std::move(state),
                                                               std::move(admit));
  }
  async::Task<std::optional<double>> renew_claim(std::string id, std::string runtime,
                                                 double lease_seconds) override {
    ++renewals;
    co_return co_await InMemoryCheckpointManager::renew_claim(std::move(id), std::move(runtime),
                                                              lease_seconds);
  }
  bool stall = false;
  async::Event reached;
  async::Event answer;
  int renewals = 0;
};

// How a case of a cut run reaches its end's save.
enum class Cut { kExecute, kResume, kStream };

async::Task<void> run_to_end(WorkflowRuntime* runtime, Cut cut) {
  const Value approved{{"approved", true}};
  if (cut == Cut::kResume) {
    co_await runtime->resume("r1", approved);
  } else if (cut == Cut::kExecute) {
    co_await runtime->execute(
        {.workflow_name = "w", .input = approved, .metadata = {{"workflow_id", "r1"}}});
  } else {
    auto events = runtime->stream(
        {.workflow_name = "w", .input = approved, .metadata = {{"workflow_id", "r1"}}});
    while (co_await events.next()) {
    }
  }
}

// Cuts the run as its end's save waits, lets three leases pass, then lets the save land; answers
// the renewals the store got meanwhile and whether the claim had lapsed by then.
async::Task<std::pair<int, bool>> cut_at_end(WorkflowRuntime* runtime, StalledEnds* store,
                                             test_support::ManualWallClock* clock, Cut cut,
                                             double lease_ms) {
  auto run = async::spawn(run_to_end(runtime, cut));
  co_await store->reached.wait();
  run.cancel();
  try {
    co_await run;
  } catch (const async::CancelledError&) {
  }
  const int renewals = store->renewals;
  co_await pass_time(clock, 3 * lease_ms);
  const std::optional<Value> claim = co_await store->load_claim("r1");
  const bool lapsed = !claim || (*claim)["until"].get<double>() <= clock->now().epoch_seconds();
  store->answer.set();
  co_await async::sleep(1);
  co_return std::pair(store->renewals - renewals, lapsed);
}

TEST(WorkflowClaimKept, TheClaimOfARunCutWhileItsEndIsSavedIsReleasedOrLapses) {
  // A 3 s term; the store holds the save of the run's end until three leases after the caller
  // cut the run there. Nobody awaits the run any more: its claim lapses meanwhile, and the save,
  // once it lands, releases it.
  constexpr double kLease = 3;
  const Value w{{"name", "w"},
                {"nodes", Value::array({step("s"), step("h", {{"wait", true}}), step("t")})},
                {"edges", Value::array({test::edge("s", "h"), test::edge("h", "t")})}};
  for (const auto& [name, cut] : std::vector<std::pair<const char*, Cut>>{
           {"a run", Cut::kExecute}, {"a resumed run", Cut::kResume}, {"a stream", Cut::kStream}}) {
    SCOPED_TRACE(name);
    test_support::ManualWallClock clock;
    auto store = std::make_shared<StalledEnds>();
    WorkflowRuntime runtime({.checkpoint_manager = store,
                             .engine = std::make_shared<WorkflowEngine>(EngineOptions{
                                 .node_executors = {{"step", std::make_shared<CountedStep>()}}}),
                             .claim_lease_seconds = kLease});
    async::run(runtime.register_workflow(
        std::make_shared<WorkflowDefinition>(WorkflowDefinition::from_dict(w))));
    if (cut == Cut::kResume) {
      ASSERT_EQ(
          async::run(runtime.execute({.workflow_name = "w", .metadata = {{"workflow_id", "r1"}}}))
              .status,
          WorkflowStatus::WAITING);
    }
    store->stall = true;
    const auto [renewals, lapsed] = async::run(
        cut_at_end(&runtime, store.get(), &clock, cut, kLease * 1000), {.virtual_time = true});
    EXPECT_EQ(renewals, 0) << "the claim of a run nobody awaits was kept";
    EXPECT_TRUE(lapsed);
    EXPECT_EQ(async::run(store->load_latest("r1"))->at("status"), "completed");
    EXPECT_FALSE(async::run(store->load_claim("r1")));
  }
}

// Node type "awaits": lets `ms` pass (the loop free, the wall clock moving).
class AwaitingStep : public WorkflowNodeInterface {
 public:
  AwaitingStep(test_support::ManualWallClock* clock, double ms) : clock_(clock), ms_(ms) {}
  std::string_view node_type() const override { return "awaits"; }
  async::Task<bool> validate(const NodeDefinition&) override { co_return true; }
  async::Task<NodeOutput> execute(const NodeDefinition& node, const WorkflowContext&) override {
    co_await pass_time(clock_, ms_);
    co_return NodeOutput{.node_name = node.name, .success = true};
  }

 private:
  test_support::ManualWallClock* clock_;
  double ms_;
};

// A middleware that runs the request once more when the run it answered failed.
class RunsAFailedRunAgain : public middleware::Middleware {
 public:
  async::Task<std::any> process(std::any request, middleware::Handler next) override {
    std::any answer = co_await next(request);
    const auto* result = std::any_cast<WorkflowResult>(&answer);
    if (result != nullptr && result->status == WorkflowStatus::FAILED) {
      answer = co_await next(std::move(request));
    }
    co_return answer;
  }
};

TEST(WorkflowClaimKept, ARunAMiddlewareRunsAgainUnderOneClaimIsKeptAsTheFirst) {
  // A 3 s term. "w" is h -> t -> u: h waits for approval, t fails its first run, u awaits two
  // leases. The resume's run fails in t and its end releases the claim; the middleware runs the
  // request again, whose saves take the claim once more: it is kept through u as the first run's.
  constexpr double kLease = 3;
  const Value w{
      {"name", "w"},
      {"nodes", Value::array({step("h", {{"wait", true}}), step("t", {{"fails_first", true}}),
                              Value{{"name", "u"}, {"node_type", "awaits"}}})},
      {"edges", Value::array({test::edge("h", "t"), test::edge("t", "u")})}};
  for (const StoreKind& kind : store_kinds()) {
    SCOPED_TRACE(kind.name);
    TempFile file;
    test_support::ManualWallClock clock;
    auto store = std::make_shared<TermLog>(kind.make(file.path.string()));
    auto steps = std::make_shared<CountedStep>();
    auto pipeline = std::make_shared<middleware::MiddlewarePipeline>();
    pipeline->add(std::make_shared<RunsAFailedRunAgain>());
    WorkflowRuntime runtime({.checkpoint_manager = store,
                             .engine = std::make_shared<WorkflowEngine>(EngineOptions{
                                 .node_executors = {{"step", steps},
                                                    {"awaits", std::make_shared<AwaitingStep>(
                                                                   &clock, 2 * kLease * 1000)}}}),
                             .middleware = pipeline,
                             .claim_lease_seconds = kLease});
    ASSERT_NO_FATAL_FAILURE(start_waiting(runtime, w));
    store->forget();
    const std::optional<WorkflowResult> resumed =
        async::run(runtime.resume("r1", Value{{"approved", true}}), {.virtual_time = true});
    ASSERT_TRUE(resumed);
    EXPECT_EQ(resumed->status, WorkflowStatus::COMPLETED);
    EXPECT_EQ(store->lapses("r1"), std::vector<std::string>{});
    EXPECT_TRUE(store->released("r1"));
    EXPECT_EQ(steps->runs, (std::map<std::string, int>{{"h", 3}, {"t", 2}}));
  }
}

// Hands every operation to an in-memory store, except that a renewal is answered only once
// `answer` is set; notes the loop time each renewal was asked at, and the most renewals that
// awaited the answer at once.
class StalledRenewals : public InMemoryCheckpointManager {
 public:
  async::Task<std::optional<double>> renew_claim(std::string id, std::string runtime,
                                                 double lease_seconds) override {
    asked.push_back(async::current_loop().time());
    struct Awaiting {
      int& count;
      ~Awaiting() { --count; }
    } const awaiting{++awaiting_now};
    most_awaiting = std::max(most_awaiting, awaiting_now);
    co_await answer.wait();
    co_return co_await InMemoryCheckpointManager::renew_claim(std::move(id), std::move(runtime),
                                                              lease_seconds);
  }
  async::Event answer;
  std::vector<double> asked;
  int most_awaiting = 0;

 private:
  int awaiting_now = 0;
};

// Node type "computes": moves the wall clock by `work_ms` without giving the loop a turn.
class ComputingStep : public WorkflowNodeInterface {
 public:
  ComputingStep(test_support::ManualWallClock* clock, double work_ms)
      : clock_(clock), work_ms_(work_ms) {}
  std::string_view node_type() const override { return "computes"; }
  async::Task<bool> validate(const NodeDefinition&) override { co_return true; }
  async::Task<NodeOutput> execute(const NodeDefinition& node, const WorkflowContext&) override {
    clock_->advance_ms(work_ms_);
    co_return NodeOutput{.node_name = node.name, .success = true};
  }

 private:
  test_support::ManualWallClock* clock_;
  double work_ms_;
};

// Runs "r1" and answers the loop time it took (-1: it had not ended after ten leases), or, when
// `cancel_ms` is given, cancels it then and answers when its cancellation reached the caller.
async::Task<double> run_timed(WorkflowRuntime* runtime, double lease_ms,
                              std::optional<double> cancel_ms) {
  const async::EventLoop& loop = async::current_loop();
  const double start = loop.time();
  auto run = async::spawn(
      runtime->execute({.workflow_name = "flow", .metadata = {{"workflow_id", "r1"}}}));
  if (!cancel_ms) {
    try {
      co_await async::wait_for(async::shield(run), 10 * lease_ms);
    } catch (const TimeoutError&) {
      run.cancel();
      co_return -1;
    }
    co_return loop.time() - start;
  }
  co_await async::sleep(*cancel_ms);
  run.cancel();
  try {
    co_await run;
  } catch (const async::CancelledError&) {
  }
  co_return loop.time() - start;
}

TEST(WorkflowClaimKept, ARenewalTheStoreAnswersSlowlyHoldsACallUpAThirdOfALeaseAtMost) {
  // A 3 s term; "s", then five branches in one batch, each computing 1 s on the loop's thread,
  // so a renewal is due as each branch after the first starts, and the store never answers one.
  // Each of those branches waits a third of a lease, the time a renewal may take, and goes on;
  // the store is asked again only once the renewal before counts as failed. The caller's cancel
  // reaches the run at once while it waits.
  constexpr double kLease = 3;
  constexpr double kRenewalMs = kLease * 1000 / 3;
  std::vector<Value> nodes{Value{{"name", "s"}, {"node_type", "computes"}}};
  std::vector<Value> edges;
  for (int i = 0; i < 5; ++i) {
    nodes.push_back(Value{{"name", "b" + std::to_string(i)}, {"node_type", "computes"}});
    edges.push_back(test::edge("s", "b" + std::to_string(i)));
  }
  for (const std::optional<double> cancel_ms : {std::optional<double>(), std::optional(1000.0)}) {
    SCOPED_TRACE(cancel_ms ? "cancelled while the renewal waits" : "left to run");
    test_support::ManualWallClock clock;
    auto store = std::make_shared<StalledRenewals>();
    WorkflowRuntime runtime(
        {.checkpoint_manager = store,
         .engine = std::make_shared<WorkflowEngine>(EngineOptions{
             .node_executors = {{"computes", std::make_shared<ComputingStep>(&clock, 1000)}}}),
         .claim_lease_seconds = kLease});
    async::run(runtime.register_workflow(
        std::make_shared<WorkflowDefinition>(test::definition_of(nodes, edges))));
    const double took =
        async::run(run_timed(&runtime, kLease * 1000, cancel_ms), {.virtual_time = true});
    ASSERT_FALSE(store->asked.empty());
    for (std::size_t i = 1; i < store->asked.size(); ++i) {
      EXPECT_GE(store->asked[i] - store->asked[i - 1], kRenewalMs)
          << "renewal " << i << " was asked while the one before could still land";
    }
    if (cancel_ms) {
      EXPECT_EQ(took, *cancel_ms) << "the cancel waited for the renewal";
      EXPECT_EQ(async::run(store->load_latest("r1"))->at("status"), "cancelled");
    } else {
      EXPECT_EQ(took, 4 * kRenewalMs) << "a branch waited other than a renewal's time";
      EXPECT_EQ(async::run(store->load_latest("r1"))->at("status"), "completed");
    }
  }
}

// Host code that computes on the loop's thread: each call moves the wall clock by `work_ms`
// without giving the loop a turn, and is counted.
struct Computing {
  test_support::ManualWallClock* clock;
  double work_ms;
  int calls = 0;
  void compute() {
    ++calls;
    clock->advance_ms(work_ms);
  }
};

// What the reducer "computes" computes on, while a case runs.
Computing* reducer_work = nullptr;

struct ReducerWork {
  explicit ReducerWork(Computing* work) {
    reducer_work = work;
    register_reducer("computes", [](const Value&, const Value& incoming) {
      if (reducer_work != nullptr) reducer_work->compute();
      return incoming;
    });
  }
  ~ReducerWork() { reducer_work = nullptr; }
  ReducerWork(const ReducerWork&) = delete;
  ReducerWork& operator=(const ReducerWork&) = delete;
};

// Edge type "computes": computes, then fires when its source succeeded.
class ComputingEdge : public WorkflowEdgeInterface {
 public:
  explicit ComputingEdge(Computing* work) : work_(work) {}
  std::string_view type() const override { return "computes"; }
  async::Task<bool> evaluate(const EdgeDefinition&, const NodeOutput& output,
                             const WorkflowContext&) override {
    work_->compute();
    co_return output.success;
  }

 private:
  Computing* work_;
};

async::Task<void> compute_on(Computing* work, WorkflowChunk) {
  work->compute();
  co_return;
}

// Runs "r1" as a stream, computing on every chunk the consumer takes.
async::Task<WorkflowStatus> consume_computing(WorkflowRuntime* runtime, Computing* work) {
  WorkflowStatus last = WorkflowStatus::CREATED;
  auto events = runtime->stream({.workflow_name = "w", .metadata = {{"workflow_id", "r1"}}});
  while (std::optional<WorkflowChunk> chunk = co_await events.next()) {
    work->compute();
    if (chunk->status) last = *chunk->status;
  }
  co_return last;
}

// How one case drives its host code.
enum class Drive { kExecute, kEvents, kStream, kResume };

// Five edges of `edge_type` from the node `from` towards five new steps, added to `nodes`.
Value fan_out(const std::string& from, const std::string& edge_type, std::vector<Value>& nodes) {
  Value edges = Value::array();
  for (int i = 0; i < 5; ++i) {
    const std::string to = from + "_b" + std::to_string(i);
    nodes.push_back(step(to));
    edges.push_back(test::edge(from, to, edge_type));
  }
  return edges;
}

TEST(WorkflowClaimKept, EveryCallIntoTheHostsCodeStartsUnderAKeptClaim) {
  // The default 30 s term; five calls of host code, 9 s each, one after another with no turn of
  // the loop between them, together longer than the term.
  struct Case {
    const char* name;
    Drive drive;
    bool routers = false;  // else the node "a" writes five channels through the reducer
    bool nested = false;   // the five routers are those of a sub-workflow's child run
    int calls = 5;         // host calls made in all
  };
  const std::vector<Case> cases{
      {"a node's reducers", Drive::kExecute},
      {"a node's routers", Drive::kExecute, true},
      {"the routers of a sub-workflow's child run", Drive::kExecute, true, true},
      // s, a and the five b nodes: seven starts and completions, and the run's end.
      {"the event callback", Drive::kEvents, false, false, 15},
      {"a stream's consumer", Drive::kStream, false, false, 15},
      // Five in the first run, five again as the resume routes the done node's edges.
      {"the routers a resume runs again", Drive::kResume, true, false, 10},
  };
  for (const Case& c : cases) {
    for (const StoreKind& kind : store_kinds()) {
      SCOPED_TRACE(std::string(c.name) + ", " + kind.name);
      TempFile file;
      test_support::ManualWallClock clock;
      Computing work{.clock = &clock, .work_ms = 9000};
      const bool in_writes = !c.routers && c.drive == Drive::kExecute;
      const ReducerWork reducing(&work);
      auto store = std::make_shared<TermLog>(kind.make(file.path.string()));
      auto steps = std::make_shared<CountedStep>();
      EdgeRouterMap routers;
      routers.insert_or_assign("success", std::make_shared<SuccessEdge>());
      routers.insert_or_assign("computes", std::make_shared<ComputingEdge>(&work));
      WorkflowRuntime runtime({.checkpoint_manager = store,
                               .engine = std::make_shared<WorkflowEngine>(EngineOptions{
                                   .node_executors = {{"step", steps}}, .edge_routers = routers})});

      // "w": s -> a; a's after-work as the case says; a resume's first run waits in "h" after a.
      std::vector<Value> nodes{step("s")};
      Value edges = Value::array({test::edge("s", "a")});
      Value a_config = Value::object();
      Value channels = Value::object();
      if (in_writes) {
        Value writes = Value::object();
        for (int i = 0; i < 5; ++i) {
          writes["c" + std::to_string(i)] = i;
          channels["c" + std::to_string(i)] = "computes";
        }
        a_config["writes"] = writes;
      }
      if (c.nested) {
        std::vector<Value> child_nodes{step("x")};
        const Value child_edges = fan_out("x", "computes", child_nodes);
        async::run(runtime.register_workflow(
            std::make_shared<WorkflowDefinition>(WorkflowDefinition::from_dict(
                Value{{"name", "child"}, {"nodes", Value(child_nodes)}, {"edges", child_edges}}))));
        nodes.push_back(Value{
            {"name", "a"}, {"node_type", "subworkflow"}, {"config", {{"workflow", "child"}}}});
      } else {
        nodes.push_back(step("a", a_config));
      }
      if (c.drive == Drive::kResume) {
        // Five edges of a towards h: h runs once, and each router computes.
        nodes.push_back(step("h", {{"wait", true}}));
        for (int i = 0; i < 5; ++i) edges.push_back(test::edge("a", "h", "computes"));
      } else if (c.routers && !c.nested) {
        for (Value& edge : fan_out("a", "computes", nodes)) edges.push_back(edge);
      } else if (c.drive == Drive::kEvents || c.drive == Drive::kStream) {
        for (Value& edge : fan_out("a", "success", nodes)) edges.push_back(edge);
      }
      async::run(runtime.register_workflow(
          std::make_shared<WorkflowDefinition>(WorkflowDefinition::from_dict(Value{
              {"name", "w"}, {"nodes", Value(nodes)}, {"edges", edges}, {"channels", channels}}))));

      const WorkflowRequest request{.workflow_name = "w", .metadata = {{"workflow_id", "r1"}}};
      WorkflowStatus status = WorkflowStatus::CREATED;
      switch (c.drive) {
        case Drive::kExecute:
          status = async::run(runtime.execute(request)).status;
          break;
        case Drive::kEvents: {
          const EventCallback on_event = [&work](const WorkflowChunk& chunk) {
            return compute_on(&work, chunk);
          };
          status = async::run(runtime.execute(request, {.on_event = on_event})).status;
          break;
        }
        case Drive::kStream:
          status = async::run(consume_computing(&runtime, &work));
          break;
        case Drive::kResume: {
          ASSERT_EQ(async::run(runtime.execute(request)).status, WorkflowStatus::WAITING);
          const std::optional<WorkflowResult> resumed =
              async::run(runtime.resume("r1", Value{{"approved", true}}));
          ASSERT_TRUE(resumed);
          status = resumed->status;
          break;
        }
      }
      EXPECT_EQ(status, WorkflowStatus::COMPLETED);
      EXPECT_EQ(work.calls, c.calls);
      EXPECT_EQ(store->lapses("r1"), std::vector<std::string>{});
      EXPECT_TRUE(store->released("r1"));
      EXPECT_EQ(steps->runs["a"], c.nested ? 0 : 1);
    }
  }
}

// Hands every operation to `inner`, its claim operations too unless the inner store keeps claims
// in the states (then through the interface's defaults, as a user's store does); counts the
// renewals asked for and the checkpoints stored.
class CountingStore : public test::ForwardingStore {
 public:
  CountingStore(std::shared_ptr<WorkflowCheckpointInterface> inner, bool claims_in_states)
      : ForwardingStore(std::move(inner)), claims_in_states_(claims_in_states) {}

  async::Task<std::string> save_checkpoint(std::string id, Value state) override {
    ++stored;
    return inner_->save_checkpoint(std::move(id), std::move(state));
  }
  async::Task<std::optional<StoredCheckpoint>> claim_latest(std::string id,
                                                            CheckpointClaim claim) override {
    std::optional<StoredCheckpoint> claimed =
        co_await inner_->claim_latest(std::move(id), std::move(claim));
    if (claimed) ++stored;
    co_return claimed;
  }
  async::Task<std::optional<std::string>> save_guarded(std::string id, Value state,
                                                       CheckpointGuard admit) override {
    std::optional<std::string> saved =
        co_await inner_->save_guarded(std::move(id), std::move(state), std::move(admit));
    if (saved) ++stored;
    co_return saved;
  }
  async::Task<std::optional<double>> renew_claim(std::string id, std::string runtime,
                                                 double lease_seconds) override {
    ++renewals;
    if (claims_in_states_) {
      return WorkflowCheckpointInterface::renew_claim(std::move(id), std::move(runtime),
                                                      lease_seconds);
    }
    return inner_->renew_claim(std::move(id), std::move(runtime), lease_seconds);
  }
  async::Task<std::optional<Value>> load_claim(std::string id) override {
    if (claims_in_states_) return WorkflowCheckpointInterface::load_claim(std::move(id));
    return inner_->load_claim(std::move(id));
  }

  int renewals = 0;
  int stored = 0;

 private:
  bool claims_in_states_;
};

// A chain of `count` nodes of the type "awaits", as the definition "flow".
WorkflowDefinition awaiting_chain(int count) {
  std::vector<Value> nodes;
  std::vector<Value> edges;
  for (int i = 0; i < count; ++i) {
    nodes.push_back(Value{{"name", "n" + std::to_string(i)}, {"node_type", "awaits"}});
    if (i > 0) edges.push_back(test::edge("n" + std::to_string(i - 1), "n" + std::to_string(i)));
  }
  return test::definition_of(nodes, edges);
}

TEST(WorkflowClaimKept, AChainOfAwaitingNodesRenewsOnlyWhatItsSavesAndKeeperLeaveToRenew) {
  // The default 30 s term; a chain of four nodes, each awaiting (a model call, say). Each node's
  // save renews the term, so nodes shorter than the keeper's period (10 s) need no renewal, and
  // longer ones one each from the keeper as they await (none for the first: nothing is claimed
  // before its save). A store keeping claims in the states stores a copy for each renewal.
  constexpr int kNodes = 4;
  for (const double await_ms : {700.0, 12'000.0}) {
    for (const StoreKind& kind : store_kinds()) {
      SCOPED_TRACE(std::to_string(await_ms) + " ms a node, " + kind.name);
      TempFile file;
      test_support::ManualWallClock clock;
      const bool in_states = std::string(kind.name) == "a user's store";
      auto store = std::make_shared<CountingStore>(kind.make(file.path.string()), in_states);
      WorkflowRuntime runtime(
          {.checkpoint_manager = store,
           .engine = std::make_shared<WorkflowEngine>(EngineOptions{
               .node_executors = {{"awaits", std::make_shared<AwaitingStep>(&clock, await_ms)}}})});
      async::run(
          runtime.register_workflow(std::make_shared<WorkflowDefinition>(awaiting_chain(kNodes))));
      const WorkflowResult result = async::run(
          runtime.execute({.workflow_name = "flow", .metadata = {{"workflow_id", "r1"}}}),
          {.virtual_time = true});
      EXPECT_EQ(result.status, WorkflowStatus::COMPLETED);
      const int renewals = await_ms > 10'000 ? kNodes - 1 : 0;
      EXPECT_EQ(store->renewals, renewals);
      // A save per node, the end's, and a copy per renewal where the states keep the claim.
      EXPECT_EQ(store->stored, kNodes + 1 + (in_states ? renewals : 0));
    }
  }
}

// Hands every operation to an in-memory store, except that a renewal, decided at once, is
// answered `late_ms` later; notes the loop time of each call into the host's code.
class LateRenewals : public InMemoryCheckpointManager {
 public:
  explicit LateRenewals(double late_ms) : late_ms_(late_ms) {}
  async::Task<std::optional<double>> renew_claim(std::string id, std::string runtime,
                                                 double lease_seconds) override {
    std::optional<double> at = co_await InMemoryCheckpointManager::renew_claim(
        std::move(id), std::move(runtime), lease_seconds);
    co_await async::sleep(late_ms_);
    co_return at;
  }

 private:
  double late_ms_;
};

TEST(WorkflowClaimKept, ARenewalAnsweredLateHoldsNoCallOfTheHostsCodeUp) {
  // A 3 s term; the store answers each renewal 0.45 of the term after deciding it. The host's
  // code (the nodes, five reducers of the last node's writes, the event callback) waits for none:
  // the run takes what its nodes await. A chain of six nodes of 0.3 s each, whose saves keep the
  // term; or "s" then a node of 1.5 s, during which the keeper's renewal is in flight as the
  // node's after-work begins.
  constexpr double kLease = 3;
  struct Case {
    const char* name;
    int nodes;
    double await_ms;
    double first_ms;  // what the first node awaits
  };
  const std::vector<Case> cases{{"six short nodes", 6, 300, 300}, {"one long node", 2, 1500, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::ManualWallClock clock;
    Computing work{.clock = &clock, .work_ms = 0};
    const ReducerWork reducing(&work);
    auto store = std::make_shared<LateRenewals>(0.45 * kLease * 1000);
    std::vector<Value> nodes;
    std::vector<Value> edges;
    Value writes = Value::object();
    Value channels = Value::object();
    for (int i = 0; i < 5; ++i) {
      writes["c" + std::to_string(i)] = i;
      channels["c" + std::to_string(i)] = "computes";
    }
    for (int i = 0; i < c.nodes; ++i) {
      const std::string name = "n" + std::to_string(i);
      const bool last = i + 1 == c.nodes;
      nodes.push_back(Value{{"name", name},
                            {"node_type", i == 0 ? "first" : "awaits"},
                            {"config", last ? Value{{"writes", writes}} : Value::object()}});
      if (i > 0) edges.push_back(test::edge("n" + std::to_string(i - 1), name));
    }
    WorkflowRuntime runtime(
        {.checkpoint_manager = store,
         .engine = std::make_shared<WorkflowEngine>(EngineOptions{
             .node_executors = {{"first", std::make_shared<AwaitingStep>(&clock, c.first_ms)},
                                {"awaits", std::make_shared<AwaitingStep>(&clock, c.await_ms)}}}),
         .claim_lease_seconds = kLease});
    async::run(runtime.register_workflow(std::make_shared<WorkflowDefinition>(
        test::definition_of(nodes, edges, Value{{"channels", channels}}))));
    const EventCallback on_event = [&work](const WorkflowChunk& chunk) {
      return compute_on(&work, chunk);
    };
    auto body = [&]() -> async::Task<double> {
      const double start = async::current_loop().time();
      const WorkflowResult result = co_await runtime.execute(
          {.workflow_name = "flow", .metadata = {{"workflow_id", "r1"}}}, {.on_event = on_event});
      EXPECT_EQ(result.status, WorkflowStatus::COMPLETED);
      co_return async::current_loop().time() - start;
    };
    const double took = async::run(body(), {.virtual_time = true});
    EXPECT_EQ(work.calls, 5 + 2 * c.nodes + 1) << "the reducers and the events";
    EXPECT_EQ(took, c.first_ms + (c.nodes - 1) * c.await_ms) << "a call waited for a renewal";
  }
}

// Hands every operation to the store it watches, except that the first renewal is never answered
// (its reply lost on the way); every later one is.
class FirstRenewalLost : public TermLog {
 public:
  using TermLog::TermLog;
  async::Task<std::optional<double>> renew_claim(std::string id, std::string runtime,
                                                 double lease_seconds) override {
    if (renewals++ == 0) co_await lost_reply_.wait();
    co_return co_await TermLog::renew_claim(std::move(id), std::move(runtime), lease_seconds);
  }
  int renewals = 0;

 private:
  async::Event lost_reply_;
};

TEST(WorkflowClaimKept, ARenewalNeverAnsweredLeavesTheNextOneToKeepTheClaim) {
  // A 3 s term; the store never answers the first renewal. After "s", a node awaits 1.6 leases:
  // the keeper's renewal falls due and hangs as it begins, or, after "a" awaiting half a lease
  // first, while "a" awaits. The renewal counts as failed once unanswered longer than a renewal
  // may take, and the next one keeps the claim: no operation of the run comes after its term.
  constexpr double kLease = 3;
  for (const bool after_a : {false, true}) {
    for (const StoreKind& kind : store_kinds()) {
      SCOPED_TRACE(std::string(after_a ? "lost while a awaits, " : "lost as long begins, ") +
                   kind.name);
      TempFile file;
      test_support::ManualWallClock clock;
      auto store = std::make_shared<FirstRenewalLost>(kind.make(file.path.string()));
      WorkflowRuntime runtime(
          {.checkpoint_manager = store,
           .engine = std::make_shared<WorkflowEngine>(EngineOptions{
               .node_executors = {{"step", std::make_shared<CountedStep>()},
                                  {"a", std::make_shared<AwaitingStep>(&clock, 500 * kLease)},
                                  {"long",
                                   std::make_shared<AwaitingStep>(&clock, 1600 * kLease)}}}),
           .claim_lease_seconds = kLease});
      std::vector<Value> nodes{step("s"), Value{{"name", "long"}, {"node_type", "long"}}};
      std::vector<Value> edges{test::edge("s", "long")};
      if (after_a) {
        nodes.push_back(Value{{"name", "a"}, {"node_type", "a"}});
        edges = {test::edge("s", "a"), test::edge("a", "long")};
      }
      async::run(runtime.register_workflow(
          std::make_shared<WorkflowDefinition>(test::definition_of(nodes, edges))));
      const WorkflowResult result = async::run(
          runtime.execute({.workflow_name = "flow", .metadata = {{"workflow_id", "r1"}}}),
          {.virtual_time = true});
      EXPECT_EQ(result.status, WorkflowStatus::COMPLETED);
      EXPECT_GE(store->renewals, 2) << "the keeper renewed nothing after the lost renewal";
      EXPECT_EQ(store->lapses("r1"), std::vector<std::string>{});
      EXPECT_TRUE(store->released("r1"));
    }
  }
}

TEST(WorkflowClaimKept, AStoreThatNeverAnswersHoldsALeaseOfRenewalsAtMost) {
  // A 3 s term; after "s", a node awaits 4 or 16 leases while the store answers no renewal. The
  // keeper asks again each time one counts as failed; one unanswered a lease after it began is
  // given up, so the renewals the store holds at once stay as few however long the run awaits.
  constexpr double kLease = 3;
  for (const int leases : {4, 16}) {
    SCOPED_TRACE(std::to_string(leases) + " leases");
    test_support::ManualWallClock clock;
    auto store = std::make_shared<StalledRenewals>();
    WorkflowRuntime runtime(
        {.checkpoint_manager = store,
         .engine = std::make_shared<WorkflowEngine>(
             EngineOptions{.node_executors = {{"step", std::make_shared<CountedStep>()},
                                              {"long", std::make_shared<AwaitingStep>(
                                                           &clock, 1000 * kLease * leases)}}}),
         .claim_lease_seconds = kLease});
    async::run(runtime.register_workflow(std::make_shared<WorkflowDefinition>(test::definition_of(
        {step("s"), Value{{"name", "long"}, {"node_type", "long"}}}, {test::edge("s", "long")}))));
    const WorkflowResult result =
        async::run(runtime.execute({.workflow_name = "flow", .metadata = {{"workflow_id", "r1"}}}),
                   {.virtual_time = true});
    EXPECT_EQ(result.status, WorkflowStatus::COMPLETED);
    EXPECT_GE(store->asked.size(), static_cast<std::size_t>(2 * leases))
        << "the keeper stopped asking";
    EXPECT_LE(store->most_awaiting, 3) << "renewals given up still await the store";
  }
}

// The wall clock of a run whose host code computes on the loop's thread: loop time plus what that
// code computed, which moves the wall clock alone. Notes how long after the run's claim ended, as
// the store holds it, a computation ended at the latest.
struct ComputingClock {
  host::Timestamp base = host::Timestamp::utc(2024, 5, 1, 12);
  double computed_ms = 0;
  double claim_until = 0;  // the end of the run's claim as the store holds it; 0: none yet
  double overran_s = 0;
  const async::EventLoop* loop = nullptr;  // the run's, while it runs
  ComputingClock() {
    host::set_wall_clock(
        [this] { return base.plus_ms((loop != nullptr ? loop->time() : 0) + computed_ms); });
  }
  ~ComputingClock() { host::set_wall_clock({}); }
  ComputingClock(const ComputingClock&) = delete;
  ComputingClock& operator=(const ComputingClock&) = delete;
  void compute(double ms) {
    computed_ms += ms;
    if (claim_until > 0)
      overran_s = std::max(overran_s, host::now_utc().epoch_seconds() - claim_until);
  }
};

ComputingClock* computing_clock = nullptr;
double reducer_compute_ms = 0;

// An in-memory store whose renewal is decided at once and answered `late_ms` later, or fails once
// with `fails_once`; after each claim operation it notes where the run's claim ends.
class NotingClaims : public InMemoryCheckpointManager {
 public:
  NotingClaims(ComputingClock* clock, double late_ms, bool fails_once)
      : clock_(clock), late_ms_(late_ms), fails_once_(fails_once) {}
  async::Task<std::optional<StoredCheckpoint>> claim_latest(std::string id,
                                                            CheckpointClaim claim) override {
    auto claimed = co_await InMemoryCheckpointManager::claim_latest(id, std::move(claim));
    co_await note(id);
    co_return claimed;
  }
  async::Task<std::optional<std::string>> save_guarded(std::string id, Value state,
                                                       CheckpointGuard guard) override {
    auto saved =
        co_await InMemoryCheckpointManager::save_guarded(id, std::move(state), std::move(guard));
    co_await note(id);
    co_return saved;
  }
  async::Task<std::optional<double>> renew_claim(std::string id, std::string runtime,
                                                 double lease_seconds) override {
    if (std::exchange(fails_once_, false)) throw RuntimeError("store busy");
    std::optional<double> at =
        co_await InMemoryCheckpointManager::renew_claim(id, std::move(runtime), lease_seconds);
    co_await note(id);
    co_await async::sleep(late_ms_);
    co_return at;
  }

 private:
  async::Task<void> note(const std::string& id) {
    const std::optional<Value> claim = co_await load_claim(id);
    clock_->claim_until = claim ? claim->at("until").get<double>() : 0;
  }
  ComputingClock* clock_;
  double late_ms_;
  bool fails_once_;
};

// Node type "computes": awaits its config's "await_ms", then computes its "compute_ms" on the
// loop's thread.
class ComputesOnTheLoop : public WorkflowNodeInterface {
 public:
  std::string_view node_type() const override { return "computes"; }
  async::Task<bool> validate(const NodeDefinition&) override { co_return true; }
  async::Task<NodeOutput> execute(const NodeDefinition& node, const WorkflowContext&) override {
    co_await async::sleep(node.config.value("await_ms", 100.0));
    computing_clock->compute(node.config.value("compute_ms", 0.0));
    co_return NodeOutput{.node_name = node.name, .success = true};
  }
};

// Calls into the host's code that compute on the loop's thread, none for much more than a third of
// the lease, one after another, never outlast the run's claim: not behind a renewal the store
// answers late (its term comes back already old), nor behind a renewal of the keeper's that failed.
TEST(WorkflowClaimKept, CallsComputingBehindALateOrFailedRenewalNeverOutlastTheClaim) {
  constexpr double kLease = 3;
  constexpr double kLeaseMs = kLease * 1000;
  struct Case {
    const char* name;
    double late;  // of a lease
    bool fails_once;
    double await_ms;  // what the second node awaits
    double node;      // what it then computes, of a lease
    double reducer;   // what each of its three writes' reducers computes, of a lease
  };
  const std::vector<Case> cases{
      {"a store that answers at once", 0, false, 0, 0.37, 0.3},
      {"a renewal answered 0.45 of a lease late", 0.45, false, 0, 0.37, 0.3},
      {"a renewal of the keeper's that fails", 0, true, 1050, 0.3, 0.37}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComputingClock clock;
    computing_clock = &clock;
    reducer_compute_ms = c.reducer * kLeaseMs;
    register_reducer("computes_on_the_loop", [](const Value&, const Value& incoming) {
      computing_clock->compute(reducer_compute_ms);
      return incoming;
    });
    auto store = std::make_shared<NotingClaims>(&clock, c.late * kLeaseMs, c.fails_once);
    WorkflowRuntime runtime(
        {.checkpoint_manager = store,
         .engine = std::make_shared<WorkflowEngine>(EngineOptions{
             .node_executors = {{"computes", std::make_shared<ComputesOnTheLoop>()}}}),
         .claim_lease_seconds = kLease});
    const Value writes{{"c0", 1}, {"c1", 2}, {"c2", 3}};
    const Value channels{{"c0", "computes_on_the_loop"},
                         {"c1", "computes_on_the_loop"},
                         {"c2", "computes_on_the_loop"}};
    const std::vector<Value> nodes{Value{{"name", "n0"}, {"node_type", "computes"}},
                                   Value{{"name", "n1"},
                                         {"node_type", "computes"},
                                         {"config", Value{{"await_ms", c.await_ms},
                                                          {"compute_ms", c.node * kLeaseMs},
                                                          {"writes", writes}}}}};
    async::run(runtime.register_workflow(std::make_shared<WorkflowDefinition>(
        test::definition_of(nodes, {test::edge("n0", "n1")}, Value{{"channels", channels}}))));
    auto body = [&]() -> async::Task<WorkflowResult> {
      clock.loop = &async::current_loop();
      WorkflowResult ran =
          co_await runtime.execute({.workflow_name = "flow", .metadata = {{"workflow_id", "r1"}}});
      clock.loop = nullptr;
      co_return ran;
    };
    const WorkflowResult result = async::run(body(), {.virtual_time = true});
    computing_clock = nullptr;
    EXPECT_EQ(result.status, WorkflowStatus::COMPLETED);
    EXPECT_EQ(clock.overran_s, 0) << "a call ended after the claim had lapsed";
  }
}

// Node type "stalls": counts its runs; the first run of a node whose config says "stalls" holds
// the loop's thread for `stall_ms` (the wall clock moves, the loop's does not), long enough for
// another runtime to take the run over, which it does meanwhile. A node whose config says "fails"
// fails every run.
class StallsAndIsTakenOver : public WorkflowNodeInterface {
 public:
  StallsAndIsTakenOver(WorkflowCheckpointInterface* store, test_support::ManualWallClock* clock,
                       double stall_ms)
      : store_(store), clock_(clock), stall_ms_(stall_ms) {}
  std::string_view node_type() const override { return "stalls"; }
  async::Task<bool> validate(const NodeDefinition&) override { co_return true; }
  async::Task<NodeOutput> execute(const NodeDefinition& node, const WorkflowContext&) override {
    ++runs[node.name];
    if (node.config.contains("stalls") && !taken) {
      clock_->advance_ms(stall_ms_);
      const double now = clock_->now().epoch_seconds();
      Value state = cut_after_s(now);
      state["claim"]["at"] = now;
      state["claim"]["until"] = now + 30;
      co_await store_->save_checkpoint("r1", std::move(state));
      taken = true;
    }
    if (node.config.contains("fails")) co_return NodeOutput{.node_name = node.name, .error = "no"};
    co_return NodeOutput{.node_name = node.name, .success = true};
  }
  std::map<std::string, int> runs;
  bool taken = false;

 private:
  WorkflowCheckpointInterface* store_;
  test_support::ManualWallClock* clock_;
  double stall_ms_;
};

TEST(WorkflowClaimKept, ARunFoundTakenOverByARenewalRunsNoMoreOfTheHostsCode) {
  // The default 30 s term; a node stalls the loop's thread for 45 s, and another machine's runtime
  // takes the run over meanwhile. The renewal before the run's next call into the host's code
  // finds the claim gone: the run raises at once, calling nothing more (no node of a sub-workflow's
  // child run, no further attempt, no other map branch, no event).
  const Value stalls{{"stalls", true}};
  const Value stalls_and_fails{{"stalls", true}, {"fails", true}};
  auto typed = [](const std::string& name, Value config, Value extra = Value::object()) {
    Value node{{"name", name}, {"node_type", "stalls"}, {"config", std::move(config)}};
    node.update(extra);
    return node;
  };
  struct Case {
    const char* name;
    std::vector<Value> nodes;
    std::vector<Value> edges;
    std::map<std::string, int> runs;
  };
  const std::vector<Case> cases{
      {"the next node",
       {typed("s", Value::object()), typed("a", stalls), typed("b", Value::object())},
       {test::edge("s", "a"), test::edge("a", "b")},
       {{"s", 1}, {"a", 1}}},
      {"the child run's next nodes",
       {typed("s", Value::object()),
        Value{{"name", "n"}, {"node_type", "subworkflow"}, {"config", {{"workflow", "child"}}}}},
       {test::edge("s", "n")},
       {{"s", 1}, {"c1", 1}}},
      {"further attempts",
       {typed("s", Value::object()),
        typed("r", stalls_and_fails, Value{{"retry_policy", {{"max_retries", 3}}}})},
       {test::edge("s", "r")},
       {{"s", 1}, {"r", 1}}},
      {"the other map branches",
       {typed("s", Value::object()),
        Value{{"name", "m"},
              {"node_type", "map"},
              {"config",
               {{"over", Value::array({1, 2, 3})},
                {"body", {{"node_type", "stalls"}, {"config", stalls}}}}}}},
       {test::edge("s", "m")},
       {{"s", 1}, {"m:body", 1}}},
  };
  const WorkflowDefinition child = test::definition_of(
      {typed("c1", stalls), typed("c2", Value::object()), typed("c3", Value::object())},
      {test::edge("c1", "c2"), test::edge("c2", "c3")}, Value{{"name", "child"}});
  for (const Case& c : cases) {
    for (const StoreKind& kind : store_kinds()) {
      SCOPED_TRACE(std::string(c.name) + ", " + kind.name);
      TempFile file;
      test_support::ManualWallClock clock;
      const std::shared_ptr<WorkflowCheckpointInterface> store = kind.make(file.path.string());
      auto steps = std::make_shared<StallsAndIsTakenOver>(store.get(), &clock, 45'000);
      WorkflowRuntime runtime({.checkpoint_manager = store,
                               .engine = std::make_shared<WorkflowEngine>(
                                   EngineOptions{.node_executors = {{"stalls", steps}}})});
      async::run(runtime.register_workflow(std::make_shared<WorkflowDefinition>(child)));
      async::run(runtime.register_workflow(
          std::make_shared<WorkflowDefinition>(test::definition_of(c.nodes, c.edges))));
      int events_after = 0;
      const EventCallback on_event = [&](const WorkflowChunk&) -> async::Task<void> {
        if (steps->taken) ++events_after;
        co_return;
      };
      std::string raised;
      try {
        async::run(runtime.execute({.workflow_name = "flow", .metadata = {{"workflow_id", "r1"}}},
                                   {.on_event = on_event}),
                   {.virtual_time = true});
      } catch (const errors::WorkflowError& error) {
        raised = error.what();
      }
      EXPECT_EQ(raised, "workflow run 'r1' is being continued by another runtime");
      EXPECT_EQ(steps->runs, c.runs);
      EXPECT_EQ(events_after, 0);
    }
  }
}

}  // namespace
}  // namespace korvel::runtime::workflow
