#include "korvel/runtime/workflow/nodes/tool.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "korvel/tools/builtin/calculator.hpp"
#include "korvel/tools/contracts.hpp"
#include "korvel/tools/providers.hpp"
#include "korvel/tools/registry.hpp"
#include "korvel/tools/runtime.hpp"
#include "runtime/workflow/nodes/node_runs.hpp"

namespace korvel::runtime::workflow::nodes {
namespace {

using test::failed;
using test::node_of;
using test::run;

// A tool runtime serving the built-in calculator, which here needs the permission "math:use".
std::shared_ptr<tools::ToolRuntime> calculator_runtime() {
  auto registry = std::make_shared<tools::ToolRegistry>();
  registry->register_("calculator", tools::tool_class<tools::builtin::CalculatorTool>());
  registry->register_descriptor(std::make_shared<tools::ToolDescriptor>(
      tools::ToolDescriptor{.name = "calculator", .required_permissions = {"math:use"}}));
  auto runtime = std::make_shared<tools::ToolRuntime>();
  runtime->provider_registry().register_(std::make_shared<tools::RegistryProvider>(registry));
  return runtime;
}

const WorkflowContext kContext{.input = {{"expr", "(2 + 3) * 4"}}};

TEST(WorkflowToolNode, RunsTheToolWithResolvedArgumentsUnderTheGivenPermissions) {
  ToolNode node(calculator_runtime());
  struct Case {
    const char* label;
    Value config;
    bool success;
    Value output;  // the tool's output
    std::string error;
  };
  const Value arguments{{"expression", "$input.expr"}};
  const Case cases[] = {
      {"everything granted by default",
       {{"tool", "calculator"}, {"arguments", arguments}},
       true,
       20.0,
       ""},
      {"the needed permission",
       {{"tool", "calculator"}, {"arguments", arguments}, {"permissions", {"math:use"}}},
       true,
       20.0,
       ""},
      {"no permission",
       {{"tool", "calculator"}, {"arguments", arguments}, {"permissions", Value::array()}},
       false,
       nullptr,
       ""},
      {"the tool refuses",
       {{"tool", "calculator"}, {"arguments", {{"expression", "2 +"}}}},
       false,
       nullptr,
       "invalid expression"},
      {"no arguments", {{"tool", "calculator"}}, false, nullptr, "expression"},
      {"unknown tool", {{"tool", "abacus"}}, false, nullptr, "abacus"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const NodeOutput out = run(node, node_of("tool", c.config), kContext);
    EXPECT_EQ(out.success, c.success) << out.error.value_or("");
    EXPECT_EQ(out.output["output"], c.output);
    EXPECT_EQ(out.output["tool"], c.config["tool"]);
    EXPECT_TRUE(out.output["latency_ms"].is_number_float());
    if (c.success) {
      EXPECT_EQ(out.error, std::nullopt);
    } else {
      ASSERT_TRUE(out.error.has_value());
      EXPECT_NE(out.error->find(c.error), std::string::npos) << *out.error;
    }
  }
}

TEST(WorkflowToolNode, ForeseenFailures) {
  ToolNode without;
  ToolNode node(calculator_runtime());
  EXPECT_EQ(run(without, node_of("tool", Value::object())),
            failed("n", "no tool runtime configured"));
  EXPECT_EQ(run(node, node_of("tool", Value::object())), failed("n", "missing 'tool' in config"));
  EXPECT_EQ(run(node, node_of("tool", {{"tool", "calculator"},
                                       {"arguments", {{"expression", "$input.it's"}}}})),
            failed("n", R"(unresolved '$' reference in config: "it's")"));
  EXPECT_FALSE(test::valid(node, node_of("tool", {{"tool", ""}})));
  EXPECT_TRUE(test::valid(without, node_of("tool", {{"tool", "$var.name"}})));
}

}  // namespace
}  // namespace korvel::runtime::workflow::nodes
