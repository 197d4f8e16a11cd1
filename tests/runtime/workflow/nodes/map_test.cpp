#include "korvel/runtime/workflow/nodes/map.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "korvel/async/run.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/runtime/workflow/engine.hpp"
#include "korvel/runtime/workflow/nodes/decision.hpp"
#include "korvel/runtime/workflow/nodes/subworkflow.hpp"
#include "korvel/runtime/workflow/registry.hpp"
#include "runtime/workflow/nodes/node_runs.hpp"
#include "runtime/workflow/nodes/probe_node.hpp"

namespace korvel::runtime::workflow::nodes {
namespace {

using test::failed;
using test::node_of;

struct MapEngine {
  std::shared_ptr<WorkflowEngine> engine = std::make_shared<WorkflowEngine>();
  std::shared_ptr<test::ProbeNode> probe = std::make_shared<test::ProbeNode>();
  std::shared_ptr<InMemoryWorkflowRegistry> registry = std::make_shared<InMemoryWorkflowRegistry>();
  MapNode map{engine};

  MapEngine() {
    engine->register_executor(probe);
    engine->register_executor(std::make_shared<DecisionNode>());
    engine->register_executor(std::make_shared<MapNode>(engine));
    engine->register_executor(std::make_shared<SubworkflowNode>(engine, registry));
  }

  NodeOutput run(Value config, const WorkflowContext& context = {}) {
    return async::run(map.execute(node_of("map", std::move(config), "each"), context),
                      {.virtual_time = true});
  }
};

const Value kFive{1, 2, 3, 4, 5};

TEST(WorkflowMapNode, BoundedElementsRunAtMostTwoAtOnceAndComeBackInOrder) {
  MapEngine run;
  // Element n sleeps (6 - n) * 10 ms: the last element finishes first.
  const NodeOutput out =
      run.run({{"over", "$input.items"},
               {"body", {{"node_type", "probe"}, {"config", {{"sleep_ms", 10}}}}},
               {"max_concurrency", 2}},
              {.workflow_id = "w", .input = {{"items", {5, 4, 3, 2, 1}}}});
  ASSERT_TRUE(out.success) << out.error.value_or("");
  EXPECT_EQ(run.probe->peak, 2);
  ASSERT_EQ(out.output["count"], 5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(out.output["results"][i], (Value{{"item", 5 - i}, {"workflow_id", "w"}}));
  }
  for (const WorkflowContext& seen : run.probe->seen) EXPECT_TRUE(seen.node_outputs.empty());

  MapEngine unbounded;
  EXPECT_TRUE(
      unbounded
          .run({{"over", kFive}, {"body", {{"node_type", "probe"}, {"config", {{"sleep_ms", 1}}}}}})
          .success);
  EXPECT_EQ(unbounded.probe->peak, 5);
}

TEST(WorkflowMapNode, EveryElementRunsAndTheFirstFailureInListOrderIsReported) {
  MapEngine run;
  // Elements sleep by their item: the second element (item 4) fails after the fourth (item 2),
  // and is the one reported.
  const NodeOutput out = run.run(
      {{"over", {5, 4, 3, 2, 1}},
       {"body", {{"node_type", "probe"}, {"config", {{"sleep_ms", 10}, {"fail_items", {4, 2}}}}}}});
  EXPECT_EQ(out, failed("each", "failed 4"));
  EXPECT_EQ(run.probe->seen.size(), 5u);

  EXPECT_EQ(run.run({{"over", kFive},
                     {"body",
                      {{"node_type", "probe"}, {"config", {{"fail", true}, {"error", nullptr}}}}}}),
            failed("each", "a map body execution failed"));
  EXPECT_EQ(run.run({{"over", {1}}, {"body", {{"node_type", "nope"}}}}),
            failed("each", "no executor registered for node_type 'nope'"));
  // A body's configuration sees only the element, not the run's earlier outputs.
  WorkflowContext with_output;
  with_output.node_outputs.insert_or_assign(
      "first", NodeOutput{.node_name = "first", .success = true, .output = {{"x", 1}}});
  EXPECT_EQ(run.run({{"over", {1}},
                     {"body", {{"node_type", "decision"}, {"config", {{"condition", "x"}}}}}},
                    with_output)
                .output["results"][0]["decision"],
            false);
}

TEST(WorkflowMapNode, TheItemKeyReplacesAnInputEntryInTheElementsContextOnly) {
  MapEngine run;
  WorkflowContext context{.input = {{"city", "Rome"}, {"cities", {"Oslo", "Bergen"}}},
                          .variables = {{"v", 1}},
                          .extensions = {{"_subworkflow_depth", 3}}};
  const NodeOutput out =
      run.run({{"over", "$input.cities"}, {"item_key", "city"}, {"body", {{"node_type", "probe"}}}},
              context);
  ASSERT_TRUE(out.success);
  ASSERT_EQ(run.probe->seen.size(), 2u);
  EXPECT_EQ(run.probe->seen[0].input["city"], "Oslo");
  EXPECT_EQ(run.probe->seen[1].input["city"], "Bergen");
  EXPECT_EQ(run.probe->seen[1].variables, context.variables);
  EXPECT_EQ(run.probe->seen[1].extensions, context.extensions);
  EXPECT_EQ(context.input["city"], "Rome");
}

TEST(WorkflowMapNode, ASubworkflowBodyRunsTheNamedWorkflowPerElement) {
  MapEngine run;
  async::run(run.registry->register_(std::make_shared<WorkflowDefinition>(
      WorkflowDefinition::from_dict({{"name", "check"},
                                     {"nodes",
                                      {{{"name", "is_b"},
                                        {"node_type", "decision"},
                                        {"config", {{"condition", "item == b"}}}}}}}))));
  const NodeOutput out = run.run(
      {{"over", {"a", "b"}},
       {"body", {{"subworkflow", "check"}, {"node_type", "probe"}, {"input", {{"fixed", 1}}}}}});
  ASSERT_TRUE(out.success) << out.error.value_or("");
  EXPECT_EQ(out.output["results"][1]["status"], "completed");
  EXPECT_EQ(out.output["results"][1]["output"]["is_b"]["decision"], true);
  EXPECT_EQ(out.output["results"][0]["output"]["is_b"]["decision"], false);
  EXPECT_TRUE(run.probe->seen.empty());
}

TEST(WorkflowMapNode, ConfigurationFaultsAndCancellation) {
  MapEngine run;
  const Value body{{"node_type", "probe"}};
  EXPECT_EQ(run.run({{"over", kFive}}),
            failed("each", "map node needs 'over' and 'body' in config"));
  EXPECT_EQ(run.run({{"over", "$input.items"}, {"body", body}}),
            failed("each", "unresolved '$' reference in 'over': 'items'"));
  EXPECT_EQ(run.run({{"over", {{"a", 1}}}, {"body", body}}),
            failed("each", "'over' did not resolve to a list"));
  EXPECT_EQ(run.run({{"over", Value::array()}, {"body", body}}),
            (NodeOutput{.node_name = "each",
                        .success = true,
                        .output = {{"results", Value::array()}, {"count", 0}}}));
  // A body that cannot be set up raises out of the map node; no element runs.
  EXPECT_THROW(run.run({{"over", kFive}, {"body", {{"node_type", "probe"}, {"config", {1}}}}}),
               host::TypeError);
  EXPECT_THROW(run.run({{"over", kFive}, {"body", body}, {"max_concurrency", -1}}),
               host::ValueError);
  EXPECT_TRUE(run.probe->seen.empty());

  // The map node's own time-out cancels every element still running.
  const NodeDefinition slow{
      .name = "each",
      .node_type = "map",
      .config = {{"over", kFive},
                 {"body", {{"node_type", "probe"}, {"config", {{"sleep_ms", 1000}}}}},
                 {"max_concurrency", 2}},
      .timeout = 0.5};
  const NodeOutput timed_out =
      async::run(run.engine->execute_node(slow, WorkflowContext{}), {.virtual_time = true});
  EXPECT_FALSE(timed_out.success);
  EXPECT_EQ(run.probe->cancelled, 2);
  EXPECT_EQ(run.probe->in_flight, 0);

  const std::pair<Value, bool> validations[] = {
      {{{"over", "$input.x"}, {"body", body}}, true},
      {{{"over", kFive}, {"body", {{"subworkflow", "w"}}}}, true},
      {{{"over", kFive}, {"body", body}, {"max_concurrency", 1}}, true},
      {{{"over", Value::array()}, {"body", body}}, false},
      {{{"over", kFive}}, false},
      {{{"over", kFive}, {"body", {{"config", Value::object()}}}}, false},
      {{{"over", kFive}, {"body", "probe"}}, false},
  };
  for (const auto& [config, expected] : validations) {
    SCOPED_TRACE(config.dump());
    EXPECT_EQ(test::valid(run.map, node_of("map", config)), expected);
  }
  for (const Value& bound : {Value(true), Value(0), Value(-3), Value(2.0), Value("2"), Value()}) {
    SCOPED_TRACE(bound.dump());
    EXPECT_FALSE(test::valid(
        run.map, node_of("map", {{"over", kFive}, {"body", body}, {"max_concurrency", bound}})));
  }
}

}  // namespace
}  // namespace korvel::runtime::workflow::nodes
