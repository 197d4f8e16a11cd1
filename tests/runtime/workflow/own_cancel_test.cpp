// A CancelledError that a part of a workflow run ends with on its own (it stopped a worker task of
// its own and awaited it, as cleanup does) while nobody cancelled the run's caller is that part's
// failure: a node ending so fails like any failing node (retried under its policy, reported by
// "node.failed", the run FAILED and returned, not raised), and a part outside the nodes (the
// event callback, an edge router, the checkpoint store) raises it as it raises any error of its
// own. A cancel of the caller's task at the same point still cancels the run.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/handle.hpp"
#include "korvel/async/run.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/logging/capture.hpp"
#include "korvel/runtime/agent/interfaces.hpp"
#include "korvel/runtime/workflow/checkpoint.hpp"
#include "korvel/runtime/workflow/nodes/agent.hpp"
#include "korvel/runtime/workflow/nodes/tool.hpp"
#include "korvel/runtime/workflow/runtime/runtime.hpp"
#include "korvel/tools/decorator.hpp"
#include "korvel/tools/providers.hpp"
#include "korvel/tools/registry.hpp"
#include "korvel/tools/runtime.hpp"
#include "runtime/workflow/engine_support.hpp"
#include "support/handled_cancel.hpp"
#include "support/manual_clock.hpp"
#include "support/own_cancellation.hpp"

namespace korvel::runtime::workflow {
namespace {

using test::definition_of;
using test::edge;
using test::EventLog;
using test::scripted;
using test::ScriptedNode;

// What every part below does when it runs: with `own`, it stops a worker task of its own and
// awaits it, so it ends with a CancelledError nobody asked for; without, it works on until its
// caller gives up.
async::Task<void> drain_or_work(bool own) {
  if (own) {
    co_await test_support::stop_own_worker();
  } else {
    co_await async::sleep(60000);
  }
}

// How the parts of one run behave, and how often they ran.
struct Parts {
  bool own = false;
  int runs = 0;
};

// A host's executor: does the parts' work in `execute`, or in `validate` when its config holds
// "in_validate".
class PartNode : public WorkflowNodeInterface {
 public:
  explicit PartNode(Parts* parts) : parts_(parts) {}
  std::string_view node_type() const override { return "part"; }
  async::Task<bool> validate(const NodeDefinition& node) override {
    if (node.config.contains("in_validate")) co_await work();
    co_return true;
  }
  async::Task<NodeOutput> execute(const NodeDefinition& node, const WorkflowContext&) override {
    if (!node.config.contains("in_validate")) co_await work();
    co_return NodeOutput{.node_name = node.name, .success = true};
  }

 private:
  async::Task<void> work() {
    ++parts_->runs;
    co_await drain_or_work(parts_->own);
  }
  Parts* parts_;
};

// A host's agent runtime whose runs do the parts' work.
class PartAgents : public agent::AgentRuntimeInterface {
 public:
  explicit PartAgents(Parts* parts) : parts_(parts) {}
  async::Task<agent::AgentResult> execute(agent::AgentRequest) override {
    ++parts_->runs;
    co_await drain_or_work(parts_->own);
    co_return agent::AgentResult{.output = "done"};
  }
  async::Generator<agent::AgentChunk> stream(agent::AgentRequest) override {
    throw NotImplementedError("not streamed here");
  }
  std::shared_ptr<agent::AgentLoop> get(const std::string&) const override { return nullptr; }
  std::vector<std::shared_ptr<agent::AgentLoop>> all(
      const std::optional<std::string>&) const override {
    return {};
  }
  async::Task<bool> health_check() override { co_return true; }

 private:
  Parts* parts_;
};

// A tool runtime serving "drain", a function tool doing the parts' work as its argument says.
std::shared_ptr<tools::ToolRuntime> draining_tools() {
  auto registry = std::make_shared<tools::ToolRegistry>();
  registry->register_(
      "drain", tools::tool_class(tools::make_tool(
                   [](bool own) -> async::Task<std::string> {
                     co_await drain_or_work(own);
                     co_return "drained";
                   },
                   {.name = "drain", .description = "Drains a pool."}, {tools::param("own")})));
  auto runtime = std::make_shared<tools::ToolRuntime>();
  runtime->provider_registry().register_(std::make_shared<tools::RegistryProvider>(registry));
  return runtime;
}

Value part(std::string name, Value config = Value::object(), Value extra = Value::object()) {
  Value node{{"name", std::move(name)}, {"node_type", "part"}, {"config", std::move(config)}};
  for (auto& [key, value] : extra.items()) node[key] = value;
  return node;
}

// How one run of "flow" ended, as its caller, its record and its events tell.
struct Seen {
  std::string how;  // "a result" or "CancelledError"
  std::optional<WorkflowResult> result;
  WorkflowStatus recorded = WorkflowStatus::CREATED;
  std::vector<std::string> failed;  // "node: error" of each "node.failed" event
};

async::Task<void> execute_into(WorkflowRuntime* runtime, std::string id, bool own, Seen* seen) {
  EventLog log;
  try {
    seen->result = co_await runtime->execute(
        {.workflow_name = "flow", .input = {{"own", own}}, .metadata = {{"workflow_id", id}}},
        {.on_event = log.callback()});
    seen->how = "a result";
  } catch (const async::CancelledError&) {
    seen->how = "CancelledError";
  }
  for (const WorkflowChunk& chunk : log.chunks) {
    if (chunk.event_type == "node.failed") {
      seen->failed.push_back(chunk.node_name.value_or("") + ": " + chunk.error.value_or(""));
    }
  }
}

// Runs "flow" as run `id`: with `own`, nobody cancels it; without, its caller's task is
// cancelled once the parts work. With `handled_before`, that task was cancelled once before the
// run and went on (its request still counted).
async::Task<Seen> run_flow(WorkflowRuntime* runtime, std::string id, bool own,
                           bool handled_before = false) {
  Seen seen;
  auto run = async::spawn(
      handled_before ? test_support::handle_a_cancel_then(execute_into(runtime, id, own, &seen))
                     : execute_into(runtime, id, own, &seen));
  if (handled_before) {
    co_await async::yield_now();
    run.cancel();
  }
  if (!own) {
    co_await async::sleep(100);
    run.cancel();
  }
  co_await run;
  seen.recorded = (co_await runtime->get_status(id))->status;
  co_return seen;
}

TEST(WorkflowOwnCancel, ANodeEndingWithItsOwnCancelFailsAndACancelledCallerStillCancels) {
  struct Case {
    const char* kind;
    std::vector<Value> nodes;  // the node "n" holds the part
    int runs;                  // of the part, in the run nobody cancelled
    std::int64_t succeeded;    // nodes of that run
  };
  const Value the_part_node{{"node_type", "part"}};
  const std::vector<Case> cases{
      {"a host's executor", {part("n")}, 1, 0},
      {"a host's executor beside another node of its batch", {part("n"), scripted("s")}, 1, 1},
      {"a host's executor under a time-out", {part("n", {}, {{"timeout", 30}})}, 1, 0},
      // Retried like any failure: every attempt ends so.
      {"a retried executor", {part("n", {}, {{"retry_policy", {{"max_retries", 2}}}})}, 3, 0},
      {"a host's validate", {part("n", {{"in_validate", true}})}, 1, 0},
      {"the elements of a map",
       {Value{{"name", "n"},
              {"node_type", "map"},
              {"config", {{"over", Value::array({1, 2})}, {"body", the_part_node}}}}},
       2,
       0},
      {"a node of a sub-workflow",
       {Value{{"name", "n"},
              {"node_type", "subworkflow"},
              {"config",
               {{"definition",
                 {{"name", "child"},
                  {"nodes", Value::array({part("inner")})},
                  {"edges", Value::array()}}}}}}},
       1,
       0},
      {"an agent node's agent runtime",
       {Value{{"name", "n"}, {"node_type", "agent"}, {"config", {{"input", "go"}}}}},
       1,
       0},
      // The tool's runs are the tool runtime's to count.
      {"a tool node's tool",
       {Value{{"name", "n"},
              {"node_type", "tool"},
              {"config", {{"tool", "drain"}, {"arguments", {{"own", "$input.own"}}}}}}},
       -1,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    Parts parts;
    WorkflowRuntime runtime(
        {.engine = std::make_shared<WorkflowEngine>(EngineOptions{
             .node_executors = {{"part", std::make_shared<PartNode>(&parts)},
                                {"scripted", std::make_shared<ScriptedNode>()},
                                {"agent", std::make_shared<nodes::AgentNode>(
                                              std::make_shared<PartAgents>(&parts))},
                                {"tool", std::make_shared<nodes::ToolNode>(draining_tools())}}})});
    async::run(
        runtime.register_workflow(std::make_shared<WorkflowDefinition>(definition_of(c.nodes))));

    // The caller may have handled a cancel of its own before the run: that changes nothing.
    for (const bool handled_before : {false, true}) {
      SCOPED_TRACE(handled_before ? "caller that handled a cancel before" : "fresh caller");
      const std::string run = handled_before ? "handled-" : "";
      parts.own = true;
      parts.runs = 0;
      const Seen own =
          async::run(run_flow(&runtime, run + "own", true, handled_before), {.virtual_time = true});
      ASSERT_EQ(own.how, "a result");
      EXPECT_EQ(own.result->status, WorkflowStatus::FAILED);
      EXPECT_EQ(own.result->nodes_succeeded, c.succeeded);
      EXPECT_EQ(own.recorded, WorkflowStatus::FAILED);
      ASSERT_EQ(own.failed.size(), 1u);
      EXPECT_TRUE(own.failed[0].starts_with("n: ")) << own.failed[0];
      EXPECT_GT(own.failed[0].size(), 3u) << "the event names no error";
      EXPECT_NE(own.failed[0], "n: node 'n' failed") << "the node's error names nothing";
      if (c.runs >= 0) EXPECT_EQ(parts.runs, c.runs);

      parts.own = false;
      const Seen cancelled = async::run(
          run_flow(&runtime, run + "cancelled", false, handled_before), {.virtual_time = true});
      EXPECT_EQ(cancelled.how, "CancelledError");
      EXPECT_EQ(cancelled.recorded, WorkflowStatus::CANCELLED);
      EXPECT_TRUE(cancelled.failed.empty());
    }
  }
}

// Ends its first attempt with a CancelledError of its own, and succeeds after.
class DrainsOnce : public WorkflowNodeInterface {
 public:
  std::string_view node_type() const override { return "once"; }
  async::Task<bool> validate(const NodeDefinition&) override { co_return true; }
  async::Task<NodeOutput> execute(const NodeDefinition& node, const WorkflowContext&) override {
    if (++attempts == 1) co_await drain_or_work(true);
    co_return NodeOutput{.node_name = node.name, .success = true};
  }
  int attempts = 0;
};

TEST(WorkflowOwnCancel, ARetriedNodeWhoseFirstAttemptEndsWithItsOwnCancelGoesOn) {
  auto once = std::make_shared<DrainsOnce>();
  WorkflowEngine engine({.node_executors = {{"once", once}}});
  const WorkflowDefinition definition = definition_of(
      {Value{{"name", "n"}, {"node_type", "once"}, {"retry_policy", {{"max_retries", 1}}}}});
  EventLog log;
  const WorkflowResult result = async::run(
      engine.execute_workflow(
          definition, std::make_shared<WorkflowContext>(WorkflowContext{.workflow_id = "r1"}),
          {.on_event = log.callback()}),
      {.virtual_time = true});
  EXPECT_EQ(result.status, WorkflowStatus::COMPLETED);
  EXPECT_EQ(once->attempts, 2);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"node.started:n", "node.retrying:n",
                                                   "node.completed:n", "workflow.completed"}));
  EXPECT_EQ(result.output["n"], Value::object());
}

// A store whose guarded saves end with a CancelledError of their own.
class DrainingStore : public InMemoryCheckpointManager {
 public:
  async::Task<std::optional<std::string>> save_guarded(std::string, Value,
                                                       CheckpointGuard) override {
    co_await drain_or_work(true);
    co_return std::nullopt;
  }
};

async::Task<void> drain_on_completion(WorkflowChunk chunk) {
  if (chunk.event_type == "node.completed") co_await drain_or_work(true);
}

// A host's router of "success" edges whose look at an edge ends with a CancelledError of its own.
class DrainingRouter : public WorkflowEdgeInterface {
 public:
  std::string_view type() const override { return "success"; }
  async::Task<bool> evaluate(const EdgeDefinition&, const NodeOutput&,
                             const WorkflowContext&) override {
    co_await drain_or_work(true);
    co_return true;
  }
};

TEST(WorkflowOwnCancel, AnOwnCancelEscapingTheRunIsRecordedAsItsErrorAndPassedOn) {
  struct Case {
    const char* part;
    bool draining_store;
    EventCallback on_event;
    bool draining_router;
  };
  const std::vector<Case> cases{{"the caller's event callback", false, drain_on_completion, false},
                                {"a host's edge router", false, nullptr, true},
                                {"the checkpoint store", true, nullptr, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.part);
    std::shared_ptr<WorkflowCheckpointInterface> store =
        c.draining_store ? std::make_shared<DrainingStore>()
                         : std::make_shared<InMemoryCheckpointManager>();
    std::optional<EdgeRouterMap> routers;
    if (c.draining_router) routers = EdgeRouterMap{{"success", std::make_shared<DrainingRouter>()}};
    WorkflowRuntime runtime({.checkpoint_manager = store,
                             .engine = std::make_shared<WorkflowEngine>(EngineOptions{
                                 .node_executors = {{"scripted", std::make_shared<ScriptedNode>()}},
                                 .edge_routers = std::move(routers)})});
    async::run(runtime.register_workflow(std::make_shared<WorkflowDefinition>(
        definition_of({scripted("a"), scripted("b")}, {edge("a", "b")}))));
    // Raised to the caller as that part's other errors are, not taken for the caller's cancel,
    // also by a caller that handled a cancel of its own before the run.
    for (const std::string id : {"e", "after-a-handled-cancel"}) {
      async::Task<WorkflowResult> run = runtime.execute(
          {.workflow_name = "flow", .metadata = {{"workflow_id", id}}}, {.on_event = c.on_event});
      EXPECT_THROW(
          async::run(test_support::by_caller(id != "e", std::move(run)), {.virtual_time = true}),
          async::CancelledError);
      const std::shared_ptr<WorkflowInstance> record = async::run(runtime.get_status(id));
      EXPECT_EQ(record->status, WorkflowStatus::FAILED) << id;
      ASSERT_TRUE(record->error);
      EXPECT_EQ(record->error->code, "WORKFLOW_RUN_ERROR");
      EXPECT_EQ(record->error->message, "CancelledError") << "a FAILED record names its error";
    }
    if (!c.draining_store) continue;

    // A background run's is logged as its error.
    logging::LogCapture capture;
    auto start = [](WorkflowRuntime* runtime) -> async::Task<std::shared_ptr<WorkflowInstance>> {
      auto record = co_await runtime->start("flow");
      co_await async::sleep(1000);
      co_return record;
    };
    EXPECT_EQ(async::run(start(&runtime), {.virtual_time = true})->status, WorkflowStatus::FAILED);
    std::vector<std::string> logged;
    for (const logging::CapturedEvent& event : capture.events()) {
      if (event.event == "workflow_background_run_failed") {
        logged.push_back(event.fields["error_type"].get<std::string>());
      }
    }
    EXPECT_EQ(logged, (std::vector<std::string>{"CancelledError"}));
  }
}

// An in-memory store whose first claim renewal ends with a CancelledError of its own.
class FirstRenewalDrains : public InMemoryCheckpointManager {
 public:
  async::Task<std::optional<double>> renew_claim(std::string workflow_id, std::string runtime,
                                                 double lease_seconds) override {
    if (++renewals == 1) co_await drain_or_work(true);
    co_return co_await InMemoryCheckpointManager::renew_claim(std::move(workflow_id),
                                                              std::move(runtime), lease_seconds);
  }
  int renewals = 0;
};

// "sleep": sleeps 10 s of loop time, the wall clock moving with it, noting the least term the
// run's claim had left meanwhile; "work": computes 2 s on the loop's thread.
class Holds : public WorkflowNodeInterface {
 public:
  Holds(WorkflowCheckpointInterface* store, test_support::ManualWallClock* clock)
      : store_(store), clock_(clock) {}
  std::string_view node_type() const override { return "hold"; }
  async::Task<bool> validate(const NodeDefinition&) override { co_return true; }
  async::Task<NodeOutput> execute(const NodeDefinition& node,
                                  const WorkflowContext& context) override {
    if (node.config.contains("work")) clock_->advance_ms(2000);
    if (node.config.contains("sleep")) {
      for (int step = 0; step < 200; ++step) {
        co_await async::sleep(50);
        clock_->advance_ms(50);
        const std::optional<Value> claim = co_await store_->load_claim(context.workflow_id);
        least_left = std::min(
            least_left,
            claim ? (*claim)["until"].get<double>() - clock_->now().epoch_seconds() : -1.0);
      }
    }
    co_return NodeOutput{.node_name = node.name, .success = true};
  }
  double least_left = 1e9;

 private:
  WorkflowCheckpointInterface* store_;
  test_support::ManualWallClock* clock_;
};

TEST(WorkflowOwnCancel, AClaimRenewalEndingWithItsOwnCancelIsAFailedRenewal) {
  // A 3 s term. The keeper's first renewal, while "s" sleeps past the term, ends so: the keeper
  // goes on and the claim holds. A node's start renews a term due after its sibling computed:
  // that renewal ends so, and the run goes on.
  struct Case {
    const char* where;
    std::vector<Value> nodes;
    std::vector<Value> edges;
    bool sleeps;  // a node sleeps past the term, looking at the claim
  };
  auto node = [](std::string name, Value config) {
    return Value{{"name", std::move(name)}, {"node_type", "hold"}, {"config", std::move(config)}};
  };
  const std::vector<Case> cases{
      {"the keeper",
       {node("a", Value::object()), node("s", {{"sleep", true}})},
       {edge("a", "s")},
       true},
      {"a node's start",
       {node("a", Value::object()), node("b0", {{"work", true}}), node("b1", {{"work", true}})},
       {edge("a", "b0"), edge("a", "b1")},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    test_support::ManualWallClock clock;
    auto store = std::make_shared<FirstRenewalDrains>();
    auto holds = std::make_shared<Holds>(store.get(), &clock);
    WorkflowRuntime runtime({.checkpoint_manager = store,
                             .engine = std::make_shared<WorkflowEngine>(
                                 EngineOptions{.node_executors = {{"hold", holds}}}),
                             .claim_lease_seconds = 3});
    async::run(runtime.register_workflow(
        std::make_shared<WorkflowDefinition>(definition_of(c.nodes, c.edges))));
    const WorkflowResult result =
        async::run(runtime.execute({.workflow_name = "flow", .metadata = {{"workflow_id", "r1"}}}),
                   {.virtual_time = true});
    EXPECT_EQ(result.status, WorkflowStatus::COMPLETED);
    EXPECT_GE(store->renewals, 1);
    if (c.sleeps) {
      EXPECT_GE(store->renewals, 2) << "the keeper stopped at its failed renewal";
      EXPECT_GT(holds->least_left, 0) << "the claim lapsed while the run ran";
    }
  }
}

}  // namespace
}  // namespace korvel::runtime::workflow
