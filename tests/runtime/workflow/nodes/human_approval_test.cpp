#include "korvel/runtime/workflow/nodes/human_approval.hpp"

#include <gtest/gtest.h>

#include <string>

#include "korvel/host/errors.hpp"
#include "runtime/workflow/nodes/node_runs.hpp"

namespace korvel::runtime::workflow::nodes {
namespace {

using test::node_of;
using test::run;

NodeOutput pending(const std::string& key) {
  return {.node_name = "n",
          .success = false,
          .output = {{"approved", nullptr}, {"status", "pending"}},
          .error = "approval '" + key + "' not provided",
          .waiting = true};
}
NodeOutput rejected(const std::string& key) {
  return {.node_name = "n",
          .success = false,
          .output = {{"approved", false}},
          .error = "approval '" + key + "' was rejected"};
}
const NodeOutput kApproved{.node_name = "n", .success = true, .output = {{"approved", true}}};

TEST(WorkflowHumanApprovalNode, TheDecisionIsReadFromInputAndVariablesByPlainTruth) {
  struct Case {
    const char* label;
    Value config;
    Value input;
    Value variables;
    NodeOutput expected;
  };
  const Value none = Value::object();
  const Case cases[] = {
      {"missing", none, none, none, pending("approved")},
      {"true", none, {{"approved", true}}, none, kApproved},
      {"text false is true", none, {{"approved", "false"}}, none, kApproved},
      {"false", none, {{"approved", false}}, none, rejected("approved")},
      {"zero", none, {{"approved", 0}}, none, rejected("approved")},
      {"empty text", none, {{"approved", ""}}, none, rejected("approved")},
      {"present null", none, {{"approved", nullptr}}, none, rejected("approved")},
      {"variable wins", none, {{"approved", true}}, {{"approved", false}}, rejected("approved")},
      {"variable approves", none, none, {{"approved", true}}, kApproved},
      {"own key", {{"approval_key", "ok"}}, {{"approved", true}}, none, pending("ok")},
      {"own key given", {{"approval_key", "ok"}}, {{"ok", 1}}, none, kApproved},
      {"reference key", {{"approval_key", "$input.ok"}}, {{"ok", 1}}, none, pending("$input.ok")},
      {"number key", {{"approval_key", 5}}, {{"5", true}}, none, pending("5")},
  };
  HumanApprovalNode approval;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const WorkflowContext context{.input = c.input, .variables = c.variables};
    EXPECT_EQ(run(approval, node_of("human_approval", c.config), context), c.expected);
  }
}

TEST(WorkflowHumanApprovalNode, ChannelsAndOutputsDoNotCountAndAListKeyRaises) {
  WorkflowContext context{.channels = {{"approved", true}}};
  context.node_outputs.insert_or_assign(
      "x", NodeOutput{.node_name = "x", .success = true, .output = {{"approved", true}}});
  HumanApprovalNode approval;
  EXPECT_EQ(run(approval, node_of("human_approval", Value::object()), context),
            pending("approved"));
  EXPECT_THROW(run(approval, node_of("human_approval", {{"approval_key", {1}}})), host::TypeError);
  EXPECT_TRUE(test::valid(approval, node_of("human_approval", {{"approval_key", {1}}})));
}

}  // namespace
}  // namespace korvel::runtime::workflow::nodes
