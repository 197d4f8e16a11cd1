#include "korvel/runtime/workflow/references.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "korvel/host/errors.hpp"
#include "korvel/runtime/workflow/nodes/memory.hpp"
#include "korvel/runtime/workflow/nodes/nodes.hpp"

namespace korvel::runtime::workflow::nodes {
namespace {

WorkflowContext run_context() {
  WorkflowContext context{
      .workflow_id = "w",
      .workflow_name = "demo",
      .input = {{"city", "Paris"}, {"a", {{"b", 1}}}, {"a.b", 2}, {"", "empty key"}},
      .variables = {{"v", 3}, {"x", "$var.v"}},
      .channels = {{"total", 7}}};
  context.node_outputs.insert_or_assign(
      "fetch",
      NodeOutput{.node_name = "fetch", .success = true, .output = {{"data.items", {1, 2}}}});
  return context;
}

struct ReferenceCase {
  Value value;
  Value expected;                      // when it resolves
  std::optional<std::string> error{};  // the KeyError's text when it does not
};

TEST(WorkflowNodeReferences, EachPrefixReadsItsSourceAndEveryOtherValueStays) {
  const WorkflowContext context = run_context();
  const ReferenceCase cases[] = {
      {"$input.city", "Paris"},
      {"$input.zip", nullptr, "'zip'"},
      {"$input.a.b", 2},  // the whole rest is the key
      {"$input.a.c", nullptr, "'a.c'"},
      {"$input.", "empty key"},
      {"$input.it's", nullptr, R"("it's")"},
      {"$var.v", 3},
      {"$var.x", "$var.v"},  // a found value is not resolved again
      {"$state.total", 7},
      {"$channels.total", 7},
      {"$state.gone", nullptr, "'gone'"},
      {"$nodes.fetch.data.items", {1, 2}},
      {"$nodes.fetch", nullptr, "''"},
      {"$nodes.later.x", nullptr, "'later'"},
      {"Hello $input.city", "Hello $input.city"},
      {" $input.city", " $input.city"},
      {"$input", "$input"},
      {"$Input.city", "$Input.city"},
      {"$variables.v", "$variables.v"},
      {"", ""},
      {42, 42},
      {2.5, 2.5},
      {true, true},
      {nullptr, nullptr},
  };
  for (const ReferenceCase& c : cases) {
    SCOPED_TRACE(c.value.dump());
    if (c.error) {
      try {
        resolve(c.value, context);
        ADD_FAILURE() << "resolved";
      } catch (const host::KeyError& missing) {
        EXPECT_EQ(std::string(missing.what()), *c.error);
      }
    } else {
      EXPECT_EQ(resolve(c.value, context), c.expected);
    }
  }
}

TEST(WorkflowNodeReferences, MapsAndListsResolveAtEveryDepthKeysNever) {
  const WorkflowContext context = run_context();
  const Value config{{"$input.city", "$var.v"},
                     {"list", {"$input.city", {{"deep", "$state.total"}}, {"$var.v"}}}};
  const Value before = config;
  EXPECT_EQ(resolve(config, context),
            (Value{{"$input.city", 3}, {"list", {"Paris", {{"deep", 7}}, {3}}}}));
  EXPECT_EQ(config, before);
}

TEST(WorkflowNodeReferences, ScopeFailAndTheMemoryTenant) {
  const WorkflowContext context{.input = {{"a", 1}, {"b", 2}}, .variables = {{"b", 3}, {"c", 4}}};
  EXPECT_EQ(scope(context), (Value{{"a", 1}, {"b", 3}, {"c", 4}}));

  const NodeOutput failed = fail(NodeDefinition{.name = "n"}, "m");
  EXPECT_EQ(failed, (NodeOutput{.node_name = "n", .success = false, .error = "m"}));
  EXPECT_EQ(failed.output, Value::object());
  EXPECT_FALSE(failed.waiting);

  EXPECT_EQ(memory_tenant(std::nullopt), "default");
  EXPECT_EQ(memory_tenant(""), "");
  EXPECT_EQ(memory_tenant("acme"), "acme");
}

}  // namespace
}  // namespace korvel::runtime::workflow::nodes
