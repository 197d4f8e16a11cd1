#include "korvel/runtime/workflow/nodes/decision.hpp"

#include <gtest/gtest.h>

#include <string>

#include "korvel/host/errors.hpp"
#include "runtime/workflow/nodes/node_runs.hpp"

namespace korvel::runtime::workflow::nodes {
namespace {

using test::node_of;
using test::run;
using test::valid;

void record(WorkflowContext& context, const std::string& name, Value output, bool success = true) {
  context.node_outputs.insert_or_assign(
      name, NodeOutput{.node_name = name, .success = success, .output = std::move(output)});
}

// Which source a key is read from: every later source hides the earlier ones.
TEST(WorkflowDecisionNode, OutputsHideVariablesHideInputHidesChannels) {
  struct Layers {
    bool channel, input, variable, output;
    std::string seen;
  };
  const Layers cases[] = {
      {true, true, true, true, "output"},   {true, true, true, false, "variable"},
      {true, true, false, false, "input"},  {true, false, false, false, "channel"},
      {false, false, false, false, "None"},
  };
  DecisionNode decision;
  for (const Layers& c : cases) {
    SCOPED_TRACE(c.seen);
    WorkflowContext context;
    if (c.channel) context.channels["k"] = "channel";
    if (c.input) context.input["k"] = "input";
    if (c.variable) context.variables["k"] = "variable";
    // A failed node's output takes part too.
    if (c.output) record(context, "earlier", {{"k", "output"}}, false);
    const NodeOutput out =
        run(decision, node_of("decision", {{"condition", "k == " + c.seen}}), context);
    EXPECT_TRUE(out.success);
    EXPECT_EQ(out.output, (Value{{"decision", true}, {"condition", "k == " + c.seen}}));
  }
}

TEST(WorkflowDecisionNode, TheNodeFirstRecordedLaterWinsAndConditionsStayUnresolved) {
  WorkflowContext context{.input = {{"$input.flag", 1}}};
  record(context, "a", {{"k", "from a"}});
  record(context, "b", {{"k", "from b"}});
  record(context, "a", {{"k", "a again"}});  // ran again, keeps its first place
  DecisionNode decision;
  EXPECT_TRUE(run(decision, node_of("decision", {{"condition", "k == 'from b'"}}), context)
                  .output["decision"]);
  // A condition that looks like a reference is a plain key of the values.
  const NodeOutput literal =
      run(decision, node_of("decision", {{"condition", "$input.flag"}}), context);
  EXPECT_EQ(literal.output, (Value{{"decision", true}, {"condition", "$input.flag"}}));
  EXPECT_EQ(run(decision, node_of("decision", {{"condition", "missing"}}), context).output,
            (Value{{"decision", false}, {"condition", "missing"}}));
}

TEST(WorkflowDecisionNode, ConfigurationFaults) {
  DecisionNode decision;
  EXPECT_EQ(run(decision, node_of("decision", Value::object())),
            test::failed("n", "missing 'condition' in config"));
  EXPECT_THROW(run(decision, node_of("decision", {{"condition", 3}})), host::TypeError);
  WorkflowContext broken;
  record(broken, "odd", {1, 2});
  EXPECT_THROW(run(decision, node_of("decision", {{"condition", "k"}}), broken), host::TypeError);

  const std::pair<Value, bool> validations[] = {
      {Value::object(), false},          {{{"condition", ""}}, false}, {{{"condition", 0}}, false},
      {{{"condition", nullptr}}, false}, {{{"condition", "k"}}, true}, {{{"condition", 3}}, true}};
  for (const auto& [config, expected] : validations) {
    SCOPED_TRACE(config.dump());
    EXPECT_EQ(valid(decision, node_of("decision", config)), expected);
  }
}

}  // namespace
}  // namespace korvel::runtime::workflow::nodes
