#include "korvel/runtime/workflow/nodes/prompt.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "korvel/host/errors.hpp"
#include "korvel/runtime/prompt/runtime.hpp"
#include "runtime/workflow/nodes/node_runs.hpp"

namespace korvel::runtime::workflow::nodes {
namespace {

using test::failed;
using test::node_of;
using test::run;

const WorkflowContext kContext{.input = {{"city", "Oslo"},
                                         {"user", {{"name", "Bo"}}},
                                         {"items", {1, 2, 3}},
                                         {"total", 3.14159},
                                         {"n", 42}},
                               .variables = {{"city", "Rome"}, {"persona", "You are terse."}}};

TEST(WorkflowPromptNode, FillsTheTemplateFromInputAndVariables) {
  PromptNode node;
  struct Case {
    std::string tmpl;
    std::string expected;
  };
  const Case cases[] = {
      {"Weather in {city}", "Weather in Rome"}, {"{{city}}", "{city}"},     {"{user[name]}", "Bo"},
      {"{total:.2f}|{n:>5}", "3.14|   42"},     {"{items!r}", "[1, 2, 3]"}, {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmpl);
    // Without a runtime "system" is never resolved, so a broken reference there is no fault.
    EXPECT_EQ(
        run(node, node_of("prompt", {{"template", c.tmpl}, {"system", "$var.gone"}}), kContext),
        (NodeOutput{.node_name = "n", .success = true, .output = {{"prompt", c.expected}}}));
  }
}

TEST(WorkflowPromptNode, TemplatesThatCannotBeFilled) {
  PromptNode node;
  const std::string unknown = "template references unknown key: ";
  const std::string malformed = "malformed template: ";
  struct Case {
    std::string tmpl;
    std::string error_prefix;
  };
  const Case cases[] = {
      {"Hello {name}", unknown + "'name'"},
      {"{user[age]}", unknown + "'age'"},
      {"{user[0]}", unknown + "0"},
      {"{}", malformed},
      {"{0}", malformed},
      {"a { b", malformed},
      {"a } b", malformed},
      {"{items[5]}", malformed},
      {"{city!x}", malformed},
      {"{n:s}", malformed},
      {"{n:{city:{n}}}", malformed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmpl);
    const NodeOutput out = run(node, node_of("prompt", {{"template", c.tmpl}}), kContext);
    EXPECT_FALSE(out.success);
    EXPECT_EQ(out.output, Value::object());
    ASSERT_TRUE(out.error.has_value());
    EXPECT_EQ(out.error->rfind(c.error_prefix, 0), 0u) << *out.error;
  }
  EXPECT_EQ(run(node, node_of("prompt", Value::object())),
            failed("n", "missing 'template' in config"));
  EXPECT_THROW(run(node, node_of("prompt", {{"template", "{user.name}"}}), kContext),
               host::AttributeError);
  EXPECT_THROW(run(node, node_of("prompt", {{"template", 5}})), host::TypeError);
  EXPECT_FALSE(test::valid(node, node_of("prompt", {{"template", ""}})));
  EXPECT_TRUE(test::valid(node, node_of("prompt", {{"template", "x"}})));
}

TEST(WorkflowPromptNode, WithARuntimeTheFilledTextIsComposedWithTheSystemText) {
  PromptNode node(std::make_shared<prompt::PromptRuntime>());
  const NodeOutput composed =
      run(node, node_of("prompt", {{"template", "Weather in {city}?"}, {"system", "$var.persona"}}),
          kContext);
  ASSERT_TRUE(composed.success) << composed.error.value_or("");
  const std::string prompt = composed.output["prompt"].get<std::string>();
  EXPECT_NE(prompt.find("You are terse."), std::string::npos) << prompt;
  EXPECT_NE(prompt.find("Weather in Rome?"), std::string::npos) << prompt;
  EXPECT_NE(prompt, "Weather in Rome?");
  const NodeOutput without_system =
      run(node, node_of("prompt", {{"template", "Weather in {city}?"}}), kContext);
  EXPECT_EQ(without_system.output["prompt"].get<std::string>().find("You are terse."),
            std::string::npos);
  EXPECT_EQ(run(node, node_of("prompt", {{"template", "x"}, {"system", "$var.gone"}}), kContext),
            failed("n", "unresolved '$' reference in config: 'gone'"));
}

}  // namespace
}  // namespace korvel::runtime::workflow::nodes
