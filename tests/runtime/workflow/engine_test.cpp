#include "korvel/runtime/workflow/engine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "korvel/async/event.hpp"
#include "korvel/async/handle.hpp"
#include "korvel/async/run.hpp"
#include "korvel/async/semaphore.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/async/to_thread.hpp"
#include "korvel/async/wait_for.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/runtime/workflow/channels.hpp"
#include "korvel/runtime/workflow/edges.hpp"
#include "korvel/runtime/workflow/internal/run_hooks.hpp"
#include "runtime/workflow/engine_support.hpp"
#include "support/manual_clock.hpp"

namespace korvel::runtime::workflow {
namespace {

using test::definition_of;
using test::edge;
using test::EventLog;
using test::scripted;
using test::ScriptedNode;

std::shared_ptr<WorkflowContext> fresh_context(Value input = Value::object()) {
  return std::make_shared<WorkflowContext>(
      WorkflowContext{.workflow_id = "run-1", .workflow_name = "flow", .input = std::move(input)});
}

WorkflowEngine scripted_engine(std::shared_ptr<ScriptedNode> node = nullptr) {
  if (!node) node = std::make_shared<ScriptedNode>();
  return WorkflowEngine({.node_executors = {{"scripted", node}}});
}

WorkflowResult run_flow(WorkflowEngine& engine, const WorkflowDefinition& definition,
                        std::shared_ptr<WorkflowContext> context, WorkflowRunOptions options = {}) {
  return async::run(engine.execute_workflow(definition, std::move(context), std::move(options)),
                    {.virtual_time = true});
}

std::vector<std::string> keys_of(const Value& map) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : map.items()) keys.push_back(key);
  return keys;
}

TEST(WorkflowEngineLoop, EdgeCasesOfTheSchedulingLoop) {
  test_support::ManualWallClock clock;
  using S = WorkflowStatus;
  struct Case {
    std::string label;
    WorkflowDefinition definition;
    S status;
    std::vector<std::string> events;
    std::vector<std::string> output;
    std::vector<std::int64_t> counts;   // executed, succeeded, failed, skipped
    std::vector<std::string> errors{};  // the events' error texts, in order
    std::optional<std::string> code{};
    bool cancelled_control = false;
  };
  const std::vector<Value> no_edges;
  const std::vector<Case> cases = {
      {"no nodes", definition_of({}), S::COMPLETED, {"workflow.completed"}, {}, {0, 0, 0, 0}},
      {"pure cycle runs nothing",
       definition_of({scripted("a"), scripted("b")}, {edge("a", "b"), edge("b", "a")}),
       S::COMPLETED,
       {"workflow.completed"},
       {},
       {0, 0, 0, 2}},
      {"self-loop runs up to max_visits",
       definition_of({scripted("a", Value::object(), {{"max_visits", 3}})}, {edge("a", "a")}),
       S::COMPLETED,
       {"node.started:a", "node.completed:a", "node.started:a", "node.completed:a",
        "node.started:a", "node.completed:a", "workflow.completed"},
       {"a"},
       {1, 3, 0, 0}},
      {"a node reached twice runs once",
       definition_of({scripted("a"), scripted("b"), scripted("c")},
                     {edge("a", "c"), edge("b", "c")}),
       S::COMPLETED,
       {"node.started:a", "node.started:b", "node.completed:a", "node.completed:b",
        "node.started:c", "node.completed:c", "workflow.completed"},
       {"a", "b", "c"},
       {3, 3, 0, 0}},
      {"a failure edge to a name that is no node handles the failure",
       definition_of({scripted("a", {{"fail", "boom"}})}, {edge("a", "ghost", "failure")}),
       S::COMPLETED,
       {"node.started:a", "node.failed:a", "workflow.completed"},
       {},
       {1, 0, 1, 0},
       {"boom"}},
      {"a failure edge to a node out of visits handles the failure",
       definition_of({scripted("a"), scripted("b", {{"fail", "boom"}})},
                     {edge("a", "b"), edge("b", "b", "failure")}),
       S::COMPLETED,
       {"node.started:a", "node.completed:a", "node.started:b", "node.failed:b",
        "workflow.completed"},
       {"a"},
       {2, 1, 1, 0},
       {"boom"}},
      {"an unhandled failure lets other work run and fails the run",
       definition_of({scripted("a", {{"fail", ""}}), scripted("b"), scripted("c")},
                     {edge("b", "c")}),
       S::FAILED,
       {"node.started:a", "node.started:b", "node.failed:a", "node.completed:b", "node.started:c",
        "node.completed:c", "workflow.failed"},
       {"b", "c"},
       {3, 2, 1, 0},
       {"node 'a' failed"}},
      {"a waiting node outranks an unhandled failure",
       definition_of(
           {scripted("a", {{"wait", true}}), scripted("b", {{"fail", "boom"}}), scripted("c")},
           {edge("a", "c")}),
       S::WAITING,
       {"node.started:a", "node.started:b", "node.failed:b", "workflow.waiting:a"},
       {},
       {2, 0, 1, 0},
       {"boom"}},
      {"a cancelled control stops the run before its first batch",
       definition_of({scripted("a"), scripted("b")}, {edge("a", "b")}),
       S::CANCELLED,
       {"workflow.cancelled"},
       {},
       {0, 0, 0, 2},
       {},
       {},
       true},
      {"a cancelled control is not consulted when nothing is ready",
       definition_of({scripted("a"), scripted("b")}, {edge("a", "b"), edge("b", "a")}),
       S::COMPLETED,
       {"workflow.completed"},
       {},
       {0, 0, 0, 2},
       {},
       {},
       true},
      {"max_total_visits 0 runs nothing",
       definition_of({scripted("a"), scripted("b")}, no_edges, {{"max_total_visits", 0}}),
       S::FAILED,
       {"workflow.failed"},
       {},
       {0, 0, 0, 2},
       {"workflow exceeded max_total_visits=0"},
       "MAX_VISITS_EXCEEDED"},
      {"max_total_visits that the run needs exactly",
       definition_of({scripted("a"), scripted("b")}, {edge("a", "b")}, {{"max_total_visits", 2}}),
       S::COMPLETED,
       {"node.started:a", "node.completed:a", "node.started:b", "node.completed:b",
        "workflow.completed"},
       {"a", "b"},
       {2, 2, 0, 0}},
      {"max_total_visits cuts a self-loop with work queued",
       definition_of({scripted("a", Value::object(), {{"max_visits", 5}})}, {edge("a", "a")},
                     {{"max_total_visits", 2}}),
       S::FAILED,
       {"node.started:a", "node.completed:a", "node.started:a", "node.completed:a",
        "workflow.failed"},
       {"a"},
       {1, 2, 0, 0},
       {"workflow exceeded max_total_visits=2"},
       "MAX_VISITS_EXCEEDED"},
      {"max_concurrency bounds each batch",
       definition_of({scripted("a"), scripted("b"), scripted("c"), scripted("d")}, no_edges,
                     {{"max_concurrency", 2}}),
       S::COMPLETED,
       {"node.started:a", "node.started:b", "node.completed:a", "node.completed:b",
        "node.started:c", "node.started:d", "node.completed:c", "node.completed:d",
        "workflow.completed"},
       {"a", "b", "c", "d"},
       {4, 4, 0, 0}},
      {"declared dependencies are refused",
       definition_of({scripted("a"),
                      scripted("b", Value::object(), {{"dependencies", Value::array({"a"})}})}),
       S::FAILED,
       {"workflow.failed"},
       {},
       {0, 0, 0, 2},
       {"node 'b' declares dependencies"},
       "UNSUPPORTED_DEPENDENCIES"},
      {"an unregistered reducer is refused",
       definition_of({scripted("a")}, no_edges, {{"channels", {{"total", "no_such_reducer"}}}}),
       S::FAILED,
       {"workflow.failed"},
       {},
       {0, 0, 0, 1},
       {"channel reducer 'no_such_reducer' is not registered"},
       "UNKNOWN_REDUCER"},
      {"two nodes of one name are refused",
       definition_of({scripted("a"), scripted("a")}),
       S::FAILED,
       {"workflow.failed"},
       {},
       {0, 0, 0, 2},
       {"node name 'a' is declared by more than one node"},
       "DUPLICATE_NODE_NAME"},
      {"unresolvable writes fail the node and route the failure",
       definition_of(
           {scripted("a", {{"writes", {{"x", "$input.missing"}}}}), scripted("b"), scripted("c")},
           {edge("a", "b", "failure"), edge("a", "c")}),
       S::COMPLETED,
       {"node.started:a", "node.failed:a", "node.started:b", "node.completed:b",
        "workflow.completed"},
       {"b"},
       {2, 1, 1, 1},
       {"node 'a' writes has unresolvable reference 'missing'"}},
      {"writes that are no map fail the node",
       definition_of({scripted("a", {{"writes", Value::array({"x"})}})}),
       S::FAILED,
       {"node.started:a", "node.failed:a", "workflow.failed"},
       {},
       {1, 0, 1, 0},
       {"config['writes'] must be a dict, got list"}},
      {"a node type without executor fails once, whatever its retries",
       definition_of(
           {{{"name", "a"}, {"node_type", "nope"}, {"retry_policy", {{"max_retries", 3}}}}}),
       S::FAILED,
       {"node.started:a", "node.failed:a", "workflow.failed"},
       {},
       {1, 0, 1, 0},
       {"no executor registered for node_type 'nope'"}},
      {"a node its executor refuses fails without an attempt",
       definition_of({scripted("a", {{"invalid", true}})}),
       S::FAILED,
       {"node.started:a", "node.failed:a", "workflow.failed"},
       {},
       {1, 0, 1, 0},
       {"invalid configuration for node 'a'"}},
      {"an edge type without router fires on success only",
       definition_of({scripted("a"), scripted("b"), scripted("c", {{"fail", "no"}}), scripted("d")},
                     {edge("a", "b", "custom"), edge("c", "d", "custom")}),
       S::FAILED,
       {"node.started:a", "node.started:c", "node.completed:a", "node.failed:c", "node.started:b",
        "node.completed:b", "workflow.failed"},
       {"a", "b"},
       {3, 2, 1, 1},
       {"no"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto node = std::make_shared<ScriptedNode>();
    WorkflowEngine engine = scripted_engine(node);
    auto control = std::make_shared<WorkflowControl>();
    if (c.cancelled_control) control->cancel();
    EventLog log;
    WorkflowResult result = run_flow(engine, c.definition, fresh_context(),
                                     {.control = control, .on_event = log.callback()});
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(log.lines(), c.events);
    EXPECT_EQ(keys_of(result.output), c.output);
    EXPECT_EQ((std::vector<std::int64_t>{result.nodes_executed, result.nodes_succeeded,
                                         result.nodes_failed, result.nodes_skipped}),
              c.counts);
    EXPECT_EQ(result.usage.total_nodes_executed, result.nodes_executed);
    std::vector<std::string> errors;
    for (const WorkflowChunk& chunk : log.chunks) {
      if (chunk.error) errors.push_back(*chunk.error);
      EXPECT_EQ(chunk.workflow_id, "run-1");
      EXPECT_EQ(chunk.timestamp, clock.now().epoch_seconds());
    }
    EXPECT_EQ(errors, c.errors);
    ASSERT_EQ(result.error.has_value(), c.code.has_value());
    if (c.code) {
      EXPECT_EQ(result.error->code, *c.code);
      EXPECT_EQ(result.metadata, (Value{{"workflow_id", "run-1"}}));
    }
    EXPECT_EQ(result.workflow_name, "flow");
    EXPECT_EQ(result.workflow_version, "1.0.0");
    ASSERT_FALSE(log.chunks.empty());
    EXPECT_EQ(log.chunks.back().status, c.status);
    if (c.status == S::WAITING) {
      EXPECT_EQ(result.metadata["waiting_nodes"], Value::array({"a"}));
    }
  }
}

TEST(WorkflowEngineLoop, RefusalMessagesNameTheRemedy) {
  WorkflowEngine engine = scripted_engine();
  const WorkflowResult result = run_flow(
      engine,
      definition_of({scripted("a", Value::object(), {{"dependencies", Value::array({"x"})}})}),
      fresh_context());
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->message,
            "node 'a' declares dependencies; ordering is edge-driven — declare "
            "EdgeDefinition(source=..., target=...) instead");
}

TEST(WorkflowEngineLoop, ResumedNodesCountAsDoneAndFireAgain) {
  auto node = std::make_shared<ScriptedNode>();
  WorkflowEngine engine = scripted_engine(node);
  // "c" waited in the earlier run: it has no stored output, so it runs again.
  const WorkflowDefinition definition =
      definition_of({scripted("a"), scripted("b"), scripted("c")}, {edge("a", "b")});
  auto context = fresh_context();
  EventLog log;
  const WorkflowResult result =
      run_flow(engine, definition, context,
               {.resume_from = {{"ghost", {{"x", 1}}}, {"a", {{"stored", true}}}},
                .resume_visits = {{"a", 1}},
                .on_event = log.callback()});
  EXPECT_EQ(result.status, WorkflowStatus::COMPLETED);
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"node.started:c", "node.started:b", "node.completed:c",
                                      "node.completed:b", "workflow.completed"}));
  EXPECT_EQ(node->calls.count("a"), 0u);
  EXPECT_EQ(result.output,
            (Value{{"a", {{"stored", true}}}, {"c", {{"node", "c"}}}, {"b", {{"node", "b"}}}}));
  EXPECT_EQ(result.nodes_executed, 2);
  EXPECT_EQ(context->extensions["_visits"], (Value{{"a", 1}, {"c", 1}, {"b", 1}}));
  EXPECT_TRUE(context->node_outputs.at("a").success);
  EXPECT_FALSE(context->node_outputs.contains("ghost"));
}

TEST(WorkflowEngineLoop, TheCompletionEventFollowsTheNodesChannelWrites) {
  auto node = std::make_shared<ScriptedNode>();
  WorkflowEngine engine = scripted_engine(node);
  const WorkflowDefinition definition = definition_of(
      {scripted("a", {{"output", {{"n", 2}}}, {"writes", {{"log", "$nodes.a.n"}, {"last", "x"}}}}),
       scripted("b", {{"writes", {{"log", "$state.last"}}}})},
      {edge("a", "b")},
      {{"channels", {{"log", "append"}}}, {"channel_defaults", {{"log", Value::array()}}}});

  struct Seen {
    std::vector<Value> channels;
  } seen;
  auto context = fresh_context();
  auto record = [](Seen* seen, std::shared_ptr<WorkflowContext> context,
                   WorkflowChunk chunk) -> async::Task<void> {
    if (chunk.event_type == "node.completed") seen->channels.push_back(context->channels);
    co_return;
  };
  const WorkflowResult result = run_flow(
      engine, definition, context,
      {.on_event = [&](const WorkflowChunk& chunk) { return record(&seen, context, chunk); }});
  EXPECT_EQ(result.status, WorkflowStatus::COMPLETED);
  EXPECT_EQ(seen.channels, (std::vector<Value>{Value{{"log", Value::array({2})}, {"last", "x"}},
                                               Value{{"log", {2, "x"}}, {"last", "x"}}}));
  EXPECT_EQ(context->channels, (Value{{"log", {2, "x"}}, {"last", "x"}}));

  // Channels the context already holds are kept; the defaults then do not apply.
  auto carried = fresh_context();
  carried->channels = {{"log", Value::array({"old"})}};
  carried->variables = {{"v", 1}};
  run_flow(engine, definition, carried);
  EXPECT_EQ(carried->channels, (Value{{"log", {"old", 2, "x"}}, {"last", "x"}}));
  EXPECT_EQ(carried->variables, (Value{{"v", 1}}));
}

TEST(WorkflowEngineLoop, CallbackErrorsLeaveTheRunOrFailTheRetryingNode) {
  WorkflowEngine engine = scripted_engine();
  auto raise_on = [](std::string type, WorkflowChunk chunk) -> async::Task<void> {
    if (chunk.event_type == type) throw ValueError("callback broke on " + type);
    co_return;
  };
  const WorkflowDefinition flow =
      definition_of({scripted("a", {{"fail_times", 1}}, {{"retry_policy", {{"max_retries", 1}}}})});
  auto context = fresh_context();
  EXPECT_THROW(
      run_flow(engine, flow, context,
               {.on_event =
                    [&](const WorkflowChunk& chunk) { return raise_on("node.started", chunk); }}),
      ValueError);
  EXPECT_TRUE(context->node_outputs.empty());

  EventLog log;
  auto retry_context = fresh_context();
  const WorkflowResult result = run_flow(
      engine, flow, retry_context,
      {.on_event = [&](const WorkflowChunk& chunk) -> async::Task<void> {
        return [](EventLog* log, WorkflowChunk chunk,
                  std::function<async::Task<void>(WorkflowChunk)> raise) -> async::Task<void> {
          co_await log->callback()(chunk);
          co_await raise(chunk);
        }(&log, chunk, [&](WorkflowChunk c) { return raise_on("node.retrying", std::move(c)); });
      }});
  EXPECT_EQ(result.status, WorkflowStatus::FAILED);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"node.started:a", "node.retrying:a",
                                                   "node.failed:a", "workflow.failed"}));
  EXPECT_EQ(log.chunks[2].error, "callback broke on node.retrying");
}

TEST(WorkflowEngineNode, AttemptsRetriesAndTheirReport) {
  struct Case {
    std::string label;
    Value config;
    Value policy;
    int attempts;
    int retry_events;
    Value retries;  // the output's "retries" metadata; null: none
    bool success;
    bool waiting;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {"no policy", {{"fail", "boom"}}, nullptr, 1, 0, nullptr, false, false, "boom"},
      {"empty policy", {{"fail", "boom"}}, Value::object(), 1, 0, nullptr, false, false, "boom"},
      {"two retries, always failing",
       {{"fail", "boom"}},
       {{"max_retries", 2}},
       3,
       2,
       2,
       false,
       false,
       "boom"},
      {"success at the second attempt",
       {{"fail_times", 1}},
       {{"max_retries", 3}},
       2,
       1,
       1,
       true,
       false,
       std::nullopt},
      {"waiting at once",
       {{"wait", true}},
       {{"max_retries", 3}},
       1,
       0,
       nullptr,
       false,
       true,
       std::nullopt},
      {"failing, then waiting",
       {{"fail_times", 1}, {"wait", true}},
       {{"max_retries", 3}},
       2,
       1,
       nullptr,
       false,
       true,
       std::nullopt},
      {"negative max_retries",
       {{"fail", "boom"}},
       {{"max_retries", -1}},
       1,
       0,
       0,
       false,
       false,
       "boom"},
      {"fractional max_retries truncates",
       {{"fail", "boom"}},
       {{"max_retries", 2.7}},
       3,
       2,
       2,
       false,
       false,
       "boom"},
      {"max_retries as text",
       {{"fail", "boom"}},
       {{"max_retries", " 1 "}},
       2,
       1,
       1,
       false,
       false,
       "boom"},
      {"only other keys", {{"fail", "boom"}}, {{"note", 1}}, 1, 0, 0, false, false, "boom"},
      {"the executor's own retries key stays",
       {{"own_retries", 7}},
       nullptr,
       1,
       0,
       7,
       true,
       false,
       std::nullopt},
      {"a raising executor fails with the message",
       {{"raise", "exploded"}},
       nullptr,
       1,
       0,
       nullptr,
       false,
       false,
       "exploded"},
      {"a raising executor without message",
       {{"raise", ""}},
       {{"max_retries", 1}},
       2,
       1,
       1,
       false,
       false,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto executor = std::make_shared<ScriptedNode>();
    WorkflowEngine engine = scripted_engine(executor);
    NodeDefinition node{
        .name = "n", .node_type = "scripted", .config = c.config, .retry_policy = c.policy};
    auto context = fresh_context();
    EventLog log;
    const NodeOutput output =
        async::run(engine.execute_node(node, *context, log.callback()), {.virtual_time = true});
    EXPECT_EQ(executor->calls["n"], c.attempts);
    EXPECT_EQ(log.chunks.size(), static_cast<std::size_t>(c.retry_events));
    for (const WorkflowChunk& chunk : log.chunks) {
      EXPECT_EQ(chunk.event_type, "node.retrying");
      EXPECT_EQ(chunk.node_status, NodeStatus::RETRYING);
      EXPECT_EQ(chunk.node_name, "n");
      EXPECT_FALSE(chunk.status);
      EXPECT_FALSE(chunk.error->empty());
    }
    if (c.label == "a raising executor without message") {
      EXPECT_EQ(log.chunks.front().error, "node 'n' failed");
    }
    const Value* retries = host::find_key(output.metadata, "retries");
    EXPECT_EQ(retries ? *retries : Value(), c.retries);
    EXPECT_EQ(output.success, c.success);
    EXPECT_EQ(output.waiting, c.waiting);
    EXPECT_EQ(output.error, c.error);
    EXPECT_EQ(executor->validations, 1);
  }
}

TEST(WorkflowEngineNode, PolicyValuesThatDoNotConvertLeaveExecuteNode) {
  WorkflowEngine engine = scripted_engine();
  auto context = fresh_context();
  NodeDefinition node{
      .name = "n", .node_type = "scripted", .retry_policy = {{"max_retries", nullptr}}};
  EXPECT_THROW(async::run(engine.execute_node(node, *context)), TypeError);
  node.retry_policy = {{"initial_delay_ms", "soon"}};
  EXPECT_THROW(async::run(engine.execute_node(node, *context)), ValueError);

  // Inside a run the same error fails the node with its text.
  EventLog log;
  const WorkflowResult result = run_flow(
      engine,
      definition_of(
          {scripted("n", Value::object(), {{"retry_policy", {{"max_retries", nullptr}}}})}),
      context, {.on_event = log.callback()});
  EXPECT_EQ(result.status, WorkflowStatus::FAILED);
  ASSERT_EQ(log.chunks.size(), 3u);
  EXPECT_EQ(log.chunks[1].event_type, "node.failed");
  EXPECT_FALSE(log.chunks[1].error->empty());
  EXPECT_EQ(context->node_outputs.at("n").error, log.chunks[1].error);
}

// Loop times of each attempt and each retry event of one always-failing node.
struct Timeline {
  std::vector<double> attempts;
  std::vector<double> events;
};

Timeline timeline_of(Value policy) {
  auto executor = std::make_shared<ScriptedNode>();
  WorkflowEngine engine = scripted_engine(executor);
  NodeDefinition node{.name = "n",
                      .node_type = "scripted",
                      .config = {{"fail", "x"}},
                      .retry_policy = std::move(policy)};
  auto context = fresh_context();
  Timeline timeline;
  auto stamp = [](Timeline* timeline, WorkflowChunk) -> async::Task<void> {
    timeline->events.push_back(async::current_loop().time());
    co_return;
  };
  auto body = [](WorkflowEngine* engine, NodeDefinition* node, WorkflowContext* context,
                 EventCallback callback) -> async::Task<double> {
    const double start = async::current_loop().time();
    co_await engine->execute_node(*node, *context, std::move(callback));
    co_return start;
  };
  const double start =
      async::run(body(&engine, &node, context.get(),
                      [&](const WorkflowChunk& chunk) { return stamp(&timeline, chunk); }),
                 {.virtual_time = true});
  for (const auto& [name, at] : executor->attempts) timeline.attempts.push_back(at - start);
  for (double& at : timeline.events) at -= start;
  return timeline;
}

TEST(WorkflowEngineNode, BackOffGrowsToItsCapAndFollowsEachRetryEvent) {
  const Timeline capped = timeline_of(
      {{"max_retries", 4}, {"initial_delay_ms", 100}, {"multiplier", 2}, {"max_delay_ms", 250}});
  EXPECT_EQ(capped.attempts, (std::vector<double>{0, 100, 300, 550, 800}));
  EXPECT_EQ(capped.events, (std::vector<double>{0, 100, 300, 550}));

  const Timeline flat =
      timeline_of({{"max_retries", 3}, {"initial_delay_ms", 100}, {"multiplier", 0}});
  EXPECT_EQ(flat.attempts, (std::vector<double>{0, 100, 100, 100}));
}

TEST(WorkflowEngineNode, ATimeOutCancelsTheExecutor) {
  struct Case {
    Value timeout;
    std::string text;
    double elapsed_ms;
  };
  for (const Case& c : std::vector<Case>{{0.5, "0.5", 500}, {5, "5", 5000}, {5.0, "5.0", 5000}}) {
    SCOPED_TRACE(c.text);
    auto executor = std::make_shared<ScriptedNode>();
    WorkflowEngine engine = scripted_engine(executor);
    NodeDefinition node{.name = "slow",
                        .node_type = "scripted",
                        .config = {{"sleep_ms", 20000}},
                        .timeout = c.timeout};
    auto context = fresh_context();
    auto body = [](WorkflowEngine* engine, NodeDefinition* node,
                   WorkflowContext* context) -> async::Task<std::pair<NodeOutput, double>> {
      const double start = async::current_loop().time();
      NodeOutput output = co_await engine->execute_node(*node, *context);
      co_return std::make_pair(std::move(output), async::current_loop().time() - start);
    };
    const auto [output, elapsed] =
        async::run(body(&engine, &node, context.get()), {.virtual_time = true});
    EXPECT_FALSE(output.success);
    EXPECT_EQ(output.error, "node 'slow' timed out after " + c.text + "s");
    EXPECT_EQ(elapsed, c.elapsed_ms);
    EXPECT_EQ(executor->cancelled, (std::vector<std::string>{"slow"}));
  }
}

TEST(WorkflowEngineRouting, RoutersDecideAndTheirAbsenceMeansSuccess) {
  struct Case {
    std::string label;
    std::optional<EdgeRouterMap> routers;
    std::string edge_type;
    bool success;
    bool fires;
  };
  const EdgeRouterMap only_success{{"success", std::make_shared<SuccessEdge>()}};
  const std::vector<Case> cases = {
      {"default failure edge, failed", std::nullopt, "failure", false, true},
      {"default failure edge, succeeded", std::nullopt, "failure", true, false},
      {"default condition edge without condition", std::nullopt, "condition", true, true},
      {"default condition edge, failed", std::nullopt, "condition", false, false},
      {"unknown type, succeeded", std::nullopt, "custom", true, true},
      {"unknown type, failed", std::nullopt, "custom", false, false},
      {"only success given: failure edge, succeeded", only_success, "failure", true, true},
      {"only success given: failure edge, failed", only_success, "failure", false, false},
      {"empty map: failure edge, succeeded", EdgeRouterMap{}, "failure", true, true},
      {"empty map: success edge, failed", EdgeRouterMap{}, "success", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WorkflowEngine engine({.edge_routers = c.routers});
    const EdgeDefinition e{.source = "a", .target = "b", .edge_type = c.edge_type};
    const NodeOutput output{.node_name = "a", .success = c.success};
    auto context = fresh_context();
    EXPECT_EQ(async::run(engine.route_edge(e, output, *context)), c.fires);
  }
}

TEST(WorkflowEngineRouting, ExecutorsAreFiledByTheirNodeType) {
  auto first = std::make_shared<ScriptedNode>();
  auto second = std::make_shared<ScriptedNode>();
  NodeExecutorMap given{{"scripted", first}};
  WorkflowEngine engine({.node_executors = given});
  EXPECT_TRUE(engine.has_executor("scripted"));
  EXPECT_FALSE(engine.has_executor("map"));
  engine.register_executor(second);
  EXPECT_EQ(given.size(), 1u);  // the engine holds a copy of the map it was given
  auto context = fresh_context();
  const NodeDefinition node{.name = "n", .node_type = "scripted"};
  EXPECT_TRUE(async::run(engine.execute_node(node, *context)).success);
  EXPECT_EQ(first->calls.size(), 0u);
  EXPECT_EQ(second->calls["n"], 1);
  EXPECT_THROW(engine.register_executor(nullptr), TypeError);
}

TEST(WorkflowControlState, PauseResumeAndCancel) {
  WorkflowControl control;
  EXPECT_FALSE(control.paused());
  EXPECT_FALSE(control.cancelled());
  control.pause();
  control.pause();
  EXPECT_TRUE(control.paused());
  control.resume();
  control.resume();
  EXPECT_FALSE(control.paused());

  auto scenario = [](WorkflowControl* control) -> async::Task<bool> {
    co_await control->wait_if_paused();  // not paused: at once
    control->pause();
    auto waiter = async::spawn(control->wait_if_paused());
    co_await async::sleep(10);
    const bool waited = !waiter.done();
    control->cancel();
    co_await waiter;
    co_return waited;
  };
  EXPECT_TRUE(async::run(scenario(&control), {.virtual_time = true}));
  EXPECT_FALSE(control.paused());
  EXPECT_TRUE(control.cancelled());
  EXPECT_NO_THROW(async::run(emit(EventCallback{}, WorkflowChunk{.event_type = "x"})));
}

// Runs `definition` while `steer` acts on the control, and reports each attempt's loop time.
struct Steered {
  WorkflowResult result;
  std::vector<std::pair<std::string, double>> attempts;
};

Steered steered_run(const WorkflowDefinition& definition,
                    std::function<async::Task<void>(std::shared_ptr<WorkflowControl>)> steer,
                    std::function<void(WorkflowControl&)> before = {}) {
  auto executor = std::make_shared<ScriptedNode>();
  WorkflowEngine engine = scripted_engine(executor);
  auto control = std::make_shared<WorkflowControl>();
  if (before) before(*control);
  auto body = [](WorkflowEngine* engine, const WorkflowDefinition* definition,
                 std::shared_ptr<WorkflowControl> control,
                 async::Task<void> steering) -> async::Task<WorkflowResult> {
    auto steerer = async::spawn(std::move(steering));
    WorkflowResult result =
        co_await engine->execute_workflow(*definition, fresh_context(), {.control = control});
    co_await steerer;
    co_return result;
  };
  Steered out;
  out.result =
      async::run(body(&engine, &definition, control, steer(control)), {.virtual_time = true});
  out.attempts = executor->attempts;
  return out;
}

async::Task<void> at_ms(double ms, std::shared_ptr<WorkflowControl> control,
                        void (WorkflowControl::*act)()) {
  co_await async::sleep(ms);
  (control.get()->*act)();
}

TEST(WorkflowControlInRuns, PauseAndCancelActBetweenBatches) {
  const WorkflowDefinition two_steps = definition_of(
      {scripted("a", {{"sleep_ms", 100}}), scripted("b", {{"sleep_ms", 100}})}, {edge("a", "b")});

  // Paused while "a" runs: "a" ends, "b" starts only after the resume at 1000 ms.
  const Steered paused = steered_run(two_steps, [](std::shared_ptr<WorkflowControl> control) {
    return [](std::shared_ptr<WorkflowControl> control) -> async::Task<void> {
      co_await at_ms(50, control, &WorkflowControl::pause);
      co_await at_ms(950, control, &WorkflowControl::resume);
    }(control);
  });
  EXPECT_EQ(paused.result.status, WorkflowStatus::COMPLETED);
  ASSERT_EQ(paused.attempts.size(), 2u);
  EXPECT_EQ(paused.attempts[1].second - paused.attempts[0].second, 1000);

  // Cancelled, then paused: the run waits for the resume, then ends cancelled.
  const Steered cancelled = steered_run(two_steps, [](std::shared_ptr<WorkflowControl> control) {
    return [](std::shared_ptr<WorkflowControl> control) -> async::Task<void> {
      co_await at_ms(50, control, &WorkflowControl::cancel);
      control->pause();
      co_await at_ms(500, control, &WorkflowControl::resume);
    }(control);
  });
  EXPECT_EQ(cancelled.result.status, WorkflowStatus::CANCELLED);
  EXPECT_EQ(cancelled.attempts.size(), 1u);
  EXPECT_EQ(cancelled.result.nodes_skipped, 1);

  // Paused before the run: nothing runs until the resume.
  const Steered held = steered_run(
      two_steps,
      [](std::shared_ptr<WorkflowControl> control) {
        return at_ms(300, control, &WorkflowControl::resume);
      },
      [](WorkflowControl& control) { control.pause(); });
  ASSERT_EQ(held.attempts.size(), 2u);
  EXPECT_EQ(held.attempts[0].second, 300);

  // Cancelled after the last batch started: the run ends as it would have.
  const Steered late = steered_run(two_steps, [](std::shared_ptr<WorkflowControl> control) {
    return at_ms(150, control, &WorkflowControl::cancel);
  });
  EXPECT_EQ(late.result.status, WorkflowStatus::COMPLETED);
}

TEST(WorkflowEngineLoop, CancellingTheRunCancelsItsNodes) {
  auto executor = std::make_shared<ScriptedNode>();
  WorkflowEngine engine = scripted_engine(executor);
  const WorkflowDefinition definition =
      definition_of({scripted("a", {{"sleep_ms", 1000}}), scripted("b", {{"sleep_ms", 1000}})});
  auto context = fresh_context();
  EventLog log;
  auto body = [](WorkflowEngine* engine, const WorkflowDefinition* definition,
                 std::shared_ptr<WorkflowContext> context,
                 EventCallback callback) -> async::Task<bool> {
    auto run = async::spawn(engine->execute_workflow(*definition, context, {.on_event = callback}));
    co_await async::sleep(10);
    run.cancel();
    try {
      co_await run;
    } catch (const async::CancelledError&) {
      co_return true;
    }
    co_return false;
  };
  EXPECT_TRUE(
      async::run(body(&engine, &definition, context, log.callback()), {.virtual_time = true}));
  EXPECT_EQ(executor->cancelled, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"node.started:a", "node.started:b"}));
}

// Spawns a task that outlives the run: once `go` is set, it starts a run of its own without a
// hook, then a node, as a task a node leaves behind may do long after.
class LeavesATaskBehind : public WorkflowNodeInterface {
 public:
  explicit LeavesATaskBehind(async::Event* go) : go_(go) {}
  void use(WorkflowEngine* engine) { engine_ = engine; }
  std::string_view node_type() const override { return "leaves"; }
  async::Task<bool> validate(const NodeDefinition&) override { co_return true; }
  async::Task<NodeOutput> execute(const NodeDefinition& node, const WorkflowContext&) override {
    if (node.config.contains("spawn")) left_ = async::spawn(later(engine_, go_));
    co_return NodeOutput{.node_name = node.name, .success = true};
  }
  std::optional<async::TaskHandle<WorkflowStatus>>& left() { return left_; }

 private:
  static async::Task<WorkflowStatus> later(WorkflowEngine* engine, async::Event* go) {
    co_await go->wait();
    const WorkflowDefinition own = definition_of({Value{{"name", "x"}, {"node_type", "leaves"}}});
    const WorkflowResult result = co_await engine->execute_workflow(own, fresh_context());
    co_await engine->execute_node(own.nodes.at(0), WorkflowContext{});
    co_return result.status;
  }
  WorkflowEngine* engine_ = nullptr;
  async::Event* go_;
  std::optional<async::TaskHandle<WorkflowStatus>> left_;
};

TEST(WorkflowEngineLoop, ATaskANodeLeftBehindAwaitsNoHookOfTheRunThatEnded) {
  auto body = []() -> async::Task<void> {
    async::Event go;
    auto executor = std::make_shared<LeavesATaskBehind>(&go);
    WorkflowEngine engine({.node_executors = {{"leaves", executor}}});
    executor->use(&engine);
    const WorkflowDefinition definition = definition_of(
        {Value{{"name", "a"}, {"node_type", "leaves"}, {"config", {{"spawn", true}}}}});
    int calls = 0;
    const WorkflowResult result = co_await engine.execute_workflow(
        definition, fresh_context(), {.before_node = [&calls]() -> async::Task<void> {
          ++calls;
          co_return;
        }});
    EXPECT_EQ(result.status, WorkflowStatus::COMPLETED);
    EXPECT_EQ(calls, 1);
    go.set();
    EXPECT_EQ(co_await *executor->left(), WorkflowStatus::COMPLETED);
    EXPECT_EQ(calls, 1) << "a run that ended had its hook awaited";
  };
  async::run(body(), {.virtual_time = true});
}

// Runs a workflow of one node of the type "leaves" on a loop of its own in a worker thread.
class RunsInAThread : public WorkflowNodeInterface {
 public:
  void use(WorkflowEngine* engine) { engine_ = engine; }
  std::string_view node_type() const override { return "threads"; }
  async::Task<bool> validate(const NodeDefinition&) override { co_return true; }
  async::Task<NodeOutput> execute(const NodeDefinition& node, const WorkflowContext&) override {
    const WorkflowStatus status = co_await async::to_thread([engine = engine_] {
      const WorkflowDefinition own = definition_of({Value{{"name", "x"}, {"node_type", "leaves"}}});
      return async::run(engine->execute_workflow(own, fresh_context())).status;
    });
    co_return NodeOutput{.node_name = node.name, .success = status == WorkflowStatus::COMPLETED};
  }

 private:
  WorkflowEngine* engine_ = nullptr;
};

TEST(WorkflowEngineLoop, ARunOnAWorkerThreadsLoopAwaitsNoHookOfTheRunOnAnother) {
  async::Event unused;
  auto threads = std::make_shared<RunsInAThread>();
  WorkflowEngine engine(
      {.node_executors = {{"threads", threads},
                          {"leaves", std::make_shared<LeavesATaskBehind>(&unused)}}});
  threads->use(&engine);
  const std::thread::id loop_thread = std::this_thread::get_id();
  int calls = 0;
  int calls_elsewhere = 0;
  const WorkflowResult result = async::run(engine.execute_workflow(
      definition_of({Value{{"name", "a"}, {"node_type", "threads"}}}), fresh_context(),
      {.before_node = [&, loop_thread]() -> async::Task<void> {
        ++calls;
        if (std::this_thread::get_id() != loop_thread) ++calls_elsewhere;
        co_return;
      }}));
  EXPECT_EQ(result.status, WorkflowStatus::COMPLETED);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(calls_elsewhere, 0) << "the hook was awaited from another thread's loop";
}

TEST(WorkflowEngineLoop, AHookThatRunsANodeOfItsOwnAwaitsItselfOnlyOnce) {
  WorkflowEngine engine = scripted_engine();
  const WorkflowDefinition definition = definition_of({scripted("a"), scripted("b")});
  const NodeDefinition beat = definition_of({scripted("beat")}).nodes.at(0);
  int calls = 0;
  auto hook = [&]() -> async::Task<void> {
    if (++calls > 10) throw RuntimeError("the hook awaited itself");
    co_await engine.execute_node(beat, WorkflowContext{});
  };
  const WorkflowResult result =
      run_flow(engine, definition, fresh_context(), {.before_node = hook});
  EXPECT_EQ(result.status, WorkflowStatus::COMPLETED);
  EXPECT_EQ(calls, 2);
}

// The calls a run makes into the code it was handed, in order, each as "<kind>:<what>", beside
// "hook" for each look at the run's `before_node`, "check" for each look at its owner's check and
// "kept" for the work the check then did.
std::vector<std::string>* call_lines = nullptr;

// Logs each attempt, then runs it as a ScriptedNode would.
class LoggedNode : public ScriptedNode {
 public:
  async::Task<NodeOutput> execute(const NodeDefinition& node,
                                  const WorkflowContext& context) override {
    call_lines->push_back("node:" + node.name);
    return ScriptedNode::execute(node, context);
  }
};

// Edge type "logged": logs, then fires when its source succeeded.
class LoggedEdge : public WorkflowEdgeInterface {
 public:
  std::string_view type() const override { return "logged"; }
  async::Task<bool> evaluate(const EdgeDefinition& edge, const NodeOutput& output,
                             const WorkflowContext&) override {
    call_lines->push_back("router:" + edge.target);
    co_return output.success;
  }
};

async::Task<void> log_line(std::string line) {
  call_lines->push_back(std::move(line));
  co_return;
}

// Runs `definition` under an owner's `check`, as the workflow runtime runs its runs.
async::Task<WorkflowResult> run_checked(WorkflowEngine* engine,
                                        const WorkflowDefinition* definition,
                                        WorkflowRunOptions options, internal::RunStep check) {
  const internal::RunScope checked(nullptr, std::move(check));
  co_return co_await engine->execute_workflow(*definition, fresh_context(), std::move(options));
}

TEST(WorkflowEngineLoop, TheHookIsAwaitedAsNodesStartAndTheCheckBeforeEveryCallIntoHandedCode) {
  // "a" writes two channels through a logged reducer and has two logged edges, towards "b" and
  // "r", which fails its first attempt and is retried once. The check has work every other look
  // and answers an empty task at the others. Resumed from "a", the run routes a's edges again
  // (a resumed node writes nothing).
  std::vector<std::string> lines;
  call_lines = &lines;
  register_reducer("logged", [](const Value&, const Value& incoming) {
    if (call_lines != nullptr) call_lines->push_back("reducer:" + incoming.get<std::string>());
    return incoming;
  });
  const WorkflowDefinition definition =
      definition_of({scripted("a", {{"writes", {{"c1", "c1"}, {"c2", "c2"}}}}), scripted("b"),
                     scripted("r", {{"fail_times", 1}}, {{"retry_policy", {{"max_retries", 1}}}})},
                    {edge("a", "b", "logged"), edge("a", "r", "logged")},
                    Value{{"channels", {{"c1", "logged"}, {"c2", "logged"}}}});
  for (const bool resumed : {false, true}) {
    SCOPED_TRACE(resumed ? "resumed from a" : "a fresh run");
    lines.clear();
    EdgeRouterMap routers;
    routers.insert_or_assign("logged", std::make_shared<LoggedEdge>());
    WorkflowEngine engine({.node_executors = {{"scripted", std::make_shared<LoggedNode>()}},
                           .edge_routers = routers});
    int looks = 0;
    const internal::RunStep check = [&looks]() -> async::Task<void> {
      call_lines->push_back("check");
      if (++looks % 2 == 0) return {};
      return log_line("kept");
    };
    const internal::RunStep hook = []() -> async::Task<void> {
      call_lines->push_back("hook");
      return {};
    };
    const EventCallback on_event = [](const WorkflowChunk& chunk) {
      return log_line("event:" + chunk.event_type);
    };
    WorkflowRunOptions options{.on_event = on_event, .before_node = hook};
    if (resumed) options.resume_from = Value{{"a", Value::object()}};
    const WorkflowResult result =
        async::run(run_checked(&engine, &definition, options, check), {.virtual_time = true});
    EXPECT_EQ(result.status, WorkflowStatus::COMPLETED);
    std::vector<std::string> calls;
    const auto is_look = [](const std::string& line) {
      return line == "check" || line == "kept" || line == "hook";
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i] == "hook") {
        // The hook comes before an attempt (a batch's hooks before its nodes) and nowhere else.
        std::size_t next = i + 1;
        while (next < lines.size() && is_look(lines[next])) ++next;
        EXPECT_TRUE(next < lines.size() && lines[next].starts_with("node:"))
            << "the hook was awaited before " << (next < lines.size() ? lines[next] : "nothing");
        continue;
      }
      if (is_look(lines[i])) continue;
      calls.push_back(lines[i]);
      std::size_t look = i;
      while (look >= 1 && lines[look - 1] == "hook") --look;
      const bool after_look = look >= 1 && lines[look - 1] == "check";
      const bool after_work = look >= 2 && lines[look - 1] == "kept" && lines[look - 2] == "check";
      EXPECT_TRUE(after_look || after_work) << lines[i] << " came with no look at the check";
    }
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "hook"), resumed ? 3 : 4);
    for (const char* call : {"router:b", "router:r"}) {
      EXPECT_EQ(std::count(calls.begin(), calls.end(), call), 1) << call;
    }
    for (const char* call : {"reducer:c1", "reducer:c2", "node:a"}) {
      EXPECT_EQ(std::count(calls.begin(), calls.end(), call), resumed ? 0 : 1) << call;
    }
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "node:r"), 2);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "event:node.retrying"), 1);
  }
  call_lines = nullptr;
}

// Node type "logs": notes that it ran.
class LogsItsRun : public WorkflowNodeInterface {
 public:
  std::string_view node_type() const override { return "logs"; }
  async::Task<bool> validate(const NodeDefinition&) override { co_return true; }
  async::Task<NodeOutput> execute(const NodeDefinition& node, const WorkflowContext&) override {
    ran.push_back(node.name);
    co_return NodeOutput{.node_name = node.name, .success = true};
  }
  std::vector<std::string> ran;
};

TEST(WorkflowEngineLoop, AHookThatStopsTheRunLetsEveryNodeThatRanFinishFirst) {
  // The hook refuses one node start, as a host's budget or deadline does, by raising. Every node
  // that ran has its write applied, its edge routed and its completion delivered before the run
  // stops, and the node refused is still to run; a run that never reaches the refusal completes.
  // Each node writes its name's channel.
  struct Case {
    const char* name;
    std::vector<std::string> nodes;
    std::vector<Value> edges;
    int refused;  // which start the hook refuses, counting from 1
    std::vector<std::string> ran;
    bool stops;
    // What the run had still to run as it stopped: the rest of the batch at the last completion.
    Value left_in_batch = Value::array();
  };
  const std::vector<Case> cases{
      {"a chain", {"a", "b"}, {edge("a", "b")}, 2, {"a"}, true},
      {"one node", {"a"}, {}, 2, {"a"}, false},
      // The batch b, a: b's start is refused, a starts and finishes before the run stops.
      {"a batch",
       {"s", "a", "b"},
       {edge("s", "b"), edge("s", "a")},
       2,
       {"s", "a"},
       true,
       Value::array({"b"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto logs = std::make_shared<LogsItsRun>();
    WorkflowEngine engine({.node_executors = {{"logs", logs}}});
    std::vector<Value> nodes;
    for (const std::string& name : c.nodes) {
      nodes.push_back(
          Value{{"name", name}, {"node_type", "logs"}, {"config", {{"writes", {{name, "done"}}}}}});
    }
    auto context = fresh_context();
    EventLog log;
    int starts = 0;
    const auto hook = [&starts, refused = c.refused]() -> async::Task<void> {
      if (++starts == refused) throw ValueError("no more nodes");
      co_return;
    };
    std::string stopped;
    try {
      const WorkflowResult result = run_flow(engine, definition_of(nodes, c.edges), context,
                                             {.on_event = log.callback(), .before_node = hook});
      EXPECT_EQ(result.status, WorkflowStatus::COMPLETED);
    } catch (const ValueError& error) {
      stopped = error.what();
    }
    EXPECT_EQ(stopped, c.stops ? "no more nodes" : "");
    EXPECT_EQ(logs->ran, c.ran);
    if (c.stops) EXPECT_EQ(context->extensions["_frontier"]["batch"], c.left_in_batch);
    const std::vector<std::string> lines = log.lines();
    for (const std::string& name : c.ran) {
      EXPECT_EQ(context->channels.value(name, Value()), "done") << name;
      EXPECT_EQ(std::count(lines.begin(), lines.end(), "node.completed:" + name), 1) << name;
    }
  }
}

TEST(WorkflowEngineLoop, AHookTakingAPermitPerNodeStartEndsWithTheRun) {
  // At most two nodes at once across the host's runs: the hook takes a permit as a node starts,
  // and the node's end event gives it back. A chain of three, one of them retried, ends.
  const WorkflowDefinition definition = definition_of(
      {scripted("a"), scripted("r", {{"fail_times", 1}}, {{"retry_policy", {{"max_retries", 1}}}}),
       scripted("c")},
      {edge("a", "r"), edge("r", "c")});
  WorkflowEngine engine = scripted_engine();
  auto body = [&]() -> async::Task<WorkflowStatus> {
    async::Semaphore permits(2);
    const EventCallback on_event = [&permits](const WorkflowChunk& chunk) -> async::Task<void> {
      if (chunk.event_type == "node.completed" || chunk.event_type == "node.failed" ||
          chunk.event_type == "node.retrying") {
        permits.release();
      }
      co_return;
    };
    const auto hook = [&permits]() -> async::Task<void> { co_await permits.acquire(); };
    try {
      co_return (co_await async::wait_for(
                     engine.execute_workflow(definition, fresh_context(),
                                             {.on_event = on_event, .before_node = hook}),
                     60'000))
          .status;
    } catch (const TimeoutError&) {
      co_return WorkflowStatus::WAITING;  // still waiting for a permit a minute on
    }
  };
  EXPECT_EQ(async::run(body(), {.virtual_time = true}), WorkflowStatus::COMPLETED);
}

}  // namespace
}  // namespace korvel::runtime::workflow

namespace korvel::runtime::workflow {
namespace {

// Random graphs with random node outcomes, limits and batch bounds: whatever the run does, visits
// stay within their limits, events come in a sound order, the status follows its precedence and
// the output is exactly the nodes that last completed.
TEST(WorkflowEngineLoop, RandomGraphsKeepTheRunsInvariants) {
  std::mt19937 random(20261219);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const int count = 1 + pick(7);
    std::vector<Value> nodes;
    std::vector<std::int64_t> max_visits;
    for (int i = 0; i < count; ++i) {
      const Value outcomes[] = {Value::object(), Value::object(), Value{{"fail", "no"}},
                                Value{{"wait", true}}, Value{{"raise", "boom"}}};
      max_visits.push_back(1 + pick(3));
      nodes.push_back(scripted("n" + std::to_string(i), outcomes[pick(5)],
                               {{"max_visits", max_visits.back()}}));
    }
    std::vector<Value> edges;
    std::vector<bool> handles_failure(static_cast<std::size_t>(count), false);
    const char* types[] = {"success", "failure", "condition", "custom"};
    for (int e = pick(2 * count + 1); e > 0; --e) {
      const int source = pick(count);
      const std::string target = pick(8) == 0 ? "ghost" : "n" + std::to_string(pick(count));
      const std::string type = types[pick(4)];
      if (type == "failure") handles_failure[static_cast<std::size_t>(source)] = true;
      edges.push_back(edge("n" + std::to_string(source), target, type));
    }
    Value extra = Value::object();
    if (pick(2) == 0) extra["max_concurrency"] = 1 + pick(2);
    if (pick(3) == 0) extra["max_total_visits"] = 2 + pick(8);
    const WorkflowDefinition definition = definition_of(nodes, edges, extra);

    WorkflowEngine engine = scripted_engine();
    auto context = fresh_context();
    EventLog log;
    const WorkflowResult result =
        run_flow(engine, definition, context, {.on_event = log.callback()});

    // Visits within limits, one visit per "node.started".
    std::int64_t total = 0;
    for (const auto& [name, visits] : context->extensions["_visits"].items()) {
      const auto index = static_cast<std::size_t>(std::stoi(name.substr(1)));
      EXPECT_LE(visits.get<std::int64_t>(), max_visits[index]) << name;
      total += visits.get<std::int64_t>();
    }
    // Events: each ending follows its start, one workflow event, last.
    std::map<std::string, int> open;
    std::map<std::string, std::string> last;
    std::int64_t started = 0, completed = 0, failed = 0;
    for (std::size_t i = 0; i < log.chunks.size(); ++i) {
      const WorkflowChunk& chunk = log.chunks[i];
      if (chunk.event_type.starts_with("workflow.")) {
        EXPECT_EQ(i, log.chunks.size() - 1);
        continue;
      }
      const std::string& name = *chunk.node_name;
      if (chunk.event_type == "node.started") {
        ++open[name];
        ++started;
      } else {
        EXPECT_GT(open[name], 0) << chunk.event_type << " of " << name << " before its start";
        --open[name];
        ++(chunk.event_type == "node.completed" ? completed : failed);
      }
      last[name] = chunk.event_type;
    }
    ASSERT_FALSE(log.chunks.empty());
    EXPECT_TRUE(log.chunks.back().event_type.starts_with("workflow."));
    EXPECT_EQ(total, started);
    EXPECT_EQ(result.nodes_succeeded, completed);
    EXPECT_EQ(result.nodes_failed, failed);

    std::vector<std::string> expected_output;
    bool waiting = false;
    bool unhandled = false;
    for (const auto& [name, event] : last) {
      if (event == "node.completed") expected_output.push_back(name);
      if (event == "node.started") waiting = true;
    }
    for (const WorkflowChunk& chunk : log.chunks) {
      if (chunk.event_type != "node.failed") continue;
      const auto index = static_cast<std::size_t>(std::stoi(chunk.node_name->substr(1)));
      if (!handles_failure[index]) unhandled = true;
    }
    std::vector<std::string> output = keys_of(result.output);
    std::sort(output.begin(), output.end());
    EXPECT_EQ(output, expected_output);

    if (result.error) {
      EXPECT_EQ(result.error->code, "MAX_VISITS_EXCEEDED");
      EXPECT_EQ(total, extra["max_total_visits"].get<std::int64_t>());
      continue;
    }
    const WorkflowStatus expected = waiting     ? WorkflowStatus::WAITING
                                    : unhandled ? WorkflowStatus::FAILED
                                                : WorkflowStatus::COMPLETED;
    EXPECT_EQ(result.status, expected);
    EXPECT_EQ(log.chunks.back().status, expected);
  }
}

}  // namespace
}  // namespace korvel::runtime::workflow
