#include "korvel/runtime/workflow/nodes/subworkflow.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "korvel/async/run.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/runtime/workflow/engine.hpp"
#include "korvel/runtime/workflow/nodes/human_approval.hpp"
#include "korvel/runtime/workflow/registry.hpp"
#include "runtime/workflow/nodes/node_runs.hpp"
#include "runtime/workflow/nodes/probe_node.hpp"

namespace korvel::runtime::workflow::nodes {
namespace {

using test::failed;
using test::node_of;

Value one_node(const std::string& name, const std::string& node_type,
               Value config = Value::object()) {
  return {{"name", name},
          {"nodes", {{{"name", "only"}, {"node_type", node_type}, {"config", config}}}}};
}

struct Nesting {
  std::shared_ptr<WorkflowEngine> engine = std::make_shared<WorkflowEngine>();
  std::shared_ptr<test::ProbeNode> probe = std::make_shared<test::ProbeNode>();
  std::shared_ptr<InMemoryWorkflowRegistry> registry = std::make_shared<InMemoryWorkflowRegistry>();
  SubworkflowNode node{engine, registry};

  Nesting() {
    engine->register_executor(probe);
    engine->register_executor(std::make_shared<HumanApprovalNode>());
    engine->register_executor(std::make_shared<SubworkflowNode>(engine, registry));
  }

  void define(Value definition) {
    async::run(registry->register_(
        std::make_shared<WorkflowDefinition>(WorkflowDefinition::from_dict(definition))));
  }

  NodeOutput run(SubworkflowNode& executor, Value config, const WorkflowContext& context) {
    return async::run(
        executor.execute(node_of("subworkflow", std::move(config), "child"), context));
  }
  NodeOutput run(Value config, const WorkflowContext& context = {.workflow_id = "top"}) {
    return run(node, std::move(config), context);
  }
};

TEST(WorkflowSubworkflowNode, AWorkflowNamingItselfStopsTenLevelsDown) {
  Nesting nesting;
  nesting.define(one_node("recurse", "subworkflow", {{"workflow", "recurse"}}));
  const NodeOutput out = nesting.run({{"workflow", "recurse"}});
  EXPECT_FALSE(out.success);
  EXPECT_EQ(out.error, "subworkflow depth exceeded (max 10)");
  EXPECT_EQ(out.output["status"], "failed");
  EXPECT_EQ(out.output["output"], Value::object());

  SubworkflowNode never(nesting.engine, nesting.registry, 0);
  EXPECT_EQ(nesting.run(never, {{"workflow", "recurse"}}, {}),
            failed("child", "subworkflow depth exceeded (max 0)"));
}

TEST(WorkflowSubworkflowNode, TheChildRunsUnderItsOwnIdInputAndDepth) {
  Nesting nesting;
  nesting.define(one_node("leaf", "probe"));
  const WorkflowContext parent{.workflow_id = "top",
                               .input = {{"id", 7}},
                               .variables = {{"v", 1}},
                               .channels = {{"c", 2}},
                               .user_id = "ada",
                               .tenant_id = "acme",
                               .extensions = {{"_subworkflow_depth", 9}, {"mine", true}}};
  const NodeOutput first =
      nesting.run({{"workflow", "leaf"}, {"input", {{"n", "$input.id"}}}}, parent);
  const NodeOutput second = nesting.run({{"workflow", "leaf"}, {"input", "$input.id"}}, parent);
  ASSERT_TRUE(first.success) << first.error.value_or("");
  EXPECT_EQ(first.output["status"], "completed");
  ASSERT_EQ(nesting.probe->seen.size(), 2u);
  const WorkflowContext& child = nesting.probe->seen[0];
  const std::string& id = child.workflow_id;
  EXPECT_EQ(id.substr(0, 10), "top:child:");
  EXPECT_EQ(id.size(), 16u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 10), std::string::npos) << id;
  EXPECT_NE(child.workflow_id, nesting.probe->seen[1].workflow_id);
  EXPECT_EQ(first.output["output"]["only"]["workflow_id"], child.workflow_id);
  EXPECT_EQ(child.workflow_name, "leaf");
  EXPECT_EQ(child.input, (Value{{"n", 7}}));
  EXPECT_EQ(child.variables, Value::object());
  EXPECT_EQ(child.channels, Value::object());
  EXPECT_EQ(child.user_id, "ada");
  EXPECT_EQ(child.tenant_id, "acme");
  EXPECT_EQ(child.extensions["_subworkflow_depth"], 10);
  EXPECT_EQ(child.extensions["mine"], true);
  // An input that resolves to no map gives the child an empty one.
  EXPECT_EQ(nesting.probe->seen[1].input, Value::object());
  EXPECT_EQ(parent.extensions["_subworkflow_depth"], 9);
  EXPECT_EQ(nesting.run({{"workflow", "leaf"}}, {.extensions = {{"_subworkflow_depth", 10}}}),
            failed("child", "subworkflow depth exceeded (max 10)"));
}

TEST(WorkflowSubworkflowNode, FindingTheDefinition) {
  Nesting nesting;
  nesting.define(one_node("leaf", "probe", {{"error", "v1"}}));
  nesting.define({{"name", "leaf"},
                  {"version", "2.0.0"},
                  {"nodes", {{{"name", "only"}, {"node_type", "probe"}}}}});
  const std::string not_found = "subworkflow not found (config 'workflow'/'definition')";
  EXPECT_TRUE(nesting.run({{"workflow", "leaf"}}).success);  // the latest
  EXPECT_TRUE(nesting.run({{"workflow", "leaf"}, {"version", "1.0.0"}}).success);
  EXPECT_EQ(nesting.run({{"workflow", "leaf"}, {"version", "3.0.0"}}), failed("child", not_found));
  EXPECT_EQ(nesting.run({{"workflow", "gone"}}), failed("child", not_found));
  EXPECT_EQ(nesting.run({{"workflow", ""}}), failed("child", not_found));
  SubworkflowNode unregistered(nesting.engine);
  EXPECT_EQ(nesting.run(unregistered, {{"workflow", "leaf"}}, {}), failed("child", not_found));
  // An inline definition wins over a name.
  const NodeOutput inline_run =
      nesting.run({{"workflow", "gone"}, {"definition", one_node("inline", "probe")}});
  EXPECT_TRUE(inline_run.success) << inline_run.error.value_or("");
  EXPECT_EQ(nesting.probe->seen.back().workflow_name, "inline");
  EXPECT_THROW(nesting.run({{"definition", "leaf"}}), host::TypeError);
  EXPECT_THROW(nesting.run({{"definition", Value::object()}}), host::KeyError);
  EXPECT_EQ(nesting.run({{"workflow", "leaf"}, {"input", {{"x", "$input.city"}}}}),
            failed("child", "unresolved '$' reference in 'input': 'city'"));

  const std::pair<Value, bool> validations[] = {
      {{{"workflow", "w"}}, true}, {{{"definition", {{"name", "x"}}}}, true},
      {{{"workflow", ""}}, false}, {{{"definition", Value::object()}}, false},
      {Value::object(), false},
  };
  for (const auto& [config, expected] : validations) {
    SCOPED_TRACE(config.dump());
    EXPECT_EQ(test::valid(unregistered, node_of("subworkflow", config)), expected);
  }
}

TEST(WorkflowSubworkflowNode, TheErrorOfAChildThatDidNotComplete) {
  Nesting nesting;
  struct Case {
    const char* label;
    Value definition;
    bool success;
    std::string status;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"a node failed", one_node("w", "probe", {{"fail", true}, {"error", "broke"}}), false,
       "failed", "broke"},
      {"a node failed without a text", one_node("w", "probe", {{"fail", true}, {"error", nullptr}}),
       false, "failed", "node 'only' failed"},
      {"the engine stopped it",
       {{"name", "w"},
        {"max_total_visits", 0},
        {"nodes", {{{"name", "only"}, {"node_type", "probe"}}}}},
       false,
       "failed",
       "workflow exceeded max_total_visits=0"},
      {"waiting", one_node("w", "human_approval"), false, "waiting", "subworkflow status: waiting"},
      {"a handled failure",
       {{"name", "w"},
        {"nodes",
         {{{"name", "only"}, {"node_type", "probe"}, {"config", {{"fail", true}}}},
          {{"name", "fix"}, {"node_type", "probe"}}}},
        {"edges", {{{"source", "only"}, {"target", "fix"}, {"edge_type", "failure"}}}}},
       true,
       "completed",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const NodeOutput out = nesting.run({{"definition", c.definition}});
    EXPECT_EQ(out.success, c.success);
    EXPECT_FALSE(out.waiting);
    EXPECT_EQ(out.output["status"], c.status);
    EXPECT_EQ(out.error, c.error);
  }
}

}  // namespace
}  // namespace korvel::runtime::workflow::nodes
