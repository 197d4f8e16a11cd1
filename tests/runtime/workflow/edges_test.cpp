#include "korvel/runtime/workflow/edges.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/host/errors.hpp"

namespace korvel::runtime::workflow {
namespace {

Value scope() {
  return Value{{"status", "done"},
               {"note", " done"},
               {"empty", ""},
               {"word", "false"},
               {"count", 3},
               {"zero", 0},
               {"ratio", 0.5},
               {"price", 2.0},
               {"big", 1e16},
               {"approved", true},
               {"flag", false},
               {"nothing", nullptr},
               {"items", Value::array({"a", 1})},
               {"meta", {{"k", "v"}}}};
}

TEST(WorkflowConditions, MatchTheirTable) {
  struct Case {
    std::string condition;
    bool answer;
  };
  const std::vector<Case> cases = {
      {"status == done", true},
      {"status == 'done'", true},
      {"status=='done'", true},
      {"status == 'done", true},
      {"  status  ==  done  ", true},
      {"status == Done", false},
      {"status == ' done '", false},
      {"note == done", false},
      {"'status' == done", false},
      {"status != done", false},
      {"status != 'pending'", true},
      {"count == 3", true},
      {"count == 3.0", false},
      {"count == 03", false},
      {"ratio == 0.5", true},
      {"ratio == .5", false},
      {"price == 2", false},
      {"big == 1e+16", true},
      {"approved == True", true},
      {"approved == true", false},
      {"flag == False", true},
      {"missing == None", true},
      {"nothing == None", true},
      {"missing != None", false},
      {"missing == ''", false},
      {"empty == ''", true},
      {"empty ==", true},
      {"items == ['a', 1]", true},
      {"items == ['a',1]", false},
      {"meta == {'k': 'v'}", true},
      {"status", true},
      {"word", true},
      {"empty", false},
      {"zero", false},
      {"flag", false},
      {"nothing", false},
      {"missing", false},
      {"status >= done", false},
      {"a != b == c", false},
      {"status != 'x==y'", false},
      {"", false},
      {"   ", false},
  };
  const Value values = scope();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.condition);
    EXPECT_EQ(matches(c.condition, values), c.answer);
    std::string double_quoted = c.condition;
    for (char& ch : double_quoted) {
      if (ch == '\'') ch = '"';
    }
    if (c.condition.find("== '") != std::string::npos ||
        c.condition.find("!= '") != std::string::npos ||
        c.condition.find("=='") != std::string::npos) {
      SCOPED_TRACE(double_quoted);
      EXPECT_EQ(matches(double_quoted, values), c.answer);
    }
  }
  EXPECT_EQ(values, scope());
}

bool route(WorkflowEdgeInterface& router, const EdgeDefinition& edge, const NodeOutput& output,
           const WorkflowContext& context) {
  return async::run(router.evaluate(edge, output, context));
}

TEST(WorkflowEdges, RouteOnSuccessFailureAndCondition) {
  SuccessEdge success;
  FailureEdge failure;
  ConditionEdge condition;
  EXPECT_EQ(success.type(), "success");
  EXPECT_EQ(failure.type(), "failure");
  EXPECT_EQ(condition.type(), "condition");

  WorkflowContext context{.workflow_id = "r", .workflow_name = "w"};
  context.channels = {{"status", "pending"}};
  context.variables = {{"status", "done"}, {"retry", true}};
  const WorkflowContext before = context;
  const NodeOutput ok{.node_name = "n", .success = true};
  const NodeOutput failed{.node_name = "n", .success = false};
  const NodeOutput says_failed{.node_name = "n", .success = true, .output = {{"status", "failed"}}};
  auto edge = [](std::optional<std::string> text) {
    return EdgeDefinition{
        .source = "n", .target = "m", .edge_type = "condition", .condition = std::move(text)};
  };

  struct Case {
    std::string name;
    WorkflowEdgeInterface* router;
    EdgeDefinition edge;
    const NodeOutput* output;
    bool answer;
  };
  const std::vector<Case> cases = {
      {"success after ok", &success, edge({}), &ok, true},
      {"success after failure", &success, edge({}), &failed, false},
      {"failure after ok", &failure, edge({}), &ok, false},
      {"failure after failure", &failure, edge({}), &failed, true},
      {"no condition after ok", &condition, edge({}), &ok, true},
      {"no condition after failure", &condition, edge({}), &failed, false},
      {"empty condition after ok", &condition, edge(""), &ok, true},
      {"blank condition", &condition, edge("  "), &ok, false},
      {"variable beats channel", &condition, edge("status == done"), &ok, true},
      {"output beats variable", &condition, edge("status == done"), &says_failed, false},
      {"output value", &condition, edge("status == failed"), &says_failed, true},
      {"ignores the success flag", &condition, edge("retry == True"), &failed, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(route(*c.router, c.edge, *c.output, context), c.answer);
  }
  EXPECT_EQ(context, before);

  WorkflowContext blank_key{.workflow_id = "r", .workflow_name = "w"};
  blank_key.variables = {{"", 1}};
  EXPECT_TRUE(route(condition, edge(" "), failed, blank_key));
}

TEST(WorkflowEdges, ARouterFollowsAConditionThatChanges) {
  ConditionEdge router;
  WorkflowContext context{.workflow_id = "r", .workflow_name = "w"};
  context.variables = {{"status", "done"}};
  const NodeOutput ok{.node_name = "n", .success = true};
  EdgeDefinition edge{.source = "n", .target = "m", .edge_type = "condition"};
  // Texts seen again after others, and more distinct texts than a router keeps parsed.
  std::vector<std::string> texts = {"status == done", "status != done", "status == done"};
  for (std::size_t i = 0; i <= 2 * internal::ConditionCache::kCapacity; ++i) {
    const std::string n = std::to_string(i);
    texts.push_back(i % 3 == 0 ? "status == done" : (i % 3 == 1 ? "status == " : "status != ") + n);
  }
  texts.push_back("status != done");
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    edge.condition = text;
    EXPECT_EQ(route(router, edge, ok, context), matches(text, context.variables));
  }
  // A text that cannot be read fails every time rather than leaving an answer behind.
  edge.condition = "status == \xff";
  EXPECT_THROW(route(router, edge, ok, context), host::ValueError);
  EXPECT_THROW(route(router, edge, ok, context), host::ValueError);
}

}  // namespace
}  // namespace korvel::runtime::workflow
