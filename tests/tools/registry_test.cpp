#include "korvel/tools/registry.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/errors/tool.hpp"
#include "korvel/tools/factory.hpp"
#include "tools/tool_test_support.hpp"

namespace korvel::tools {
namespace {

using testing::EchoTool;

std::shared_ptr<ToolDescriptor> record(std::string name, std::string description = "",
                                       std::vector<std::string> tags = {},
                                       ToolCategory category = ToolCategory::CUSTOM) {
  return std::make_shared<ToolDescriptor>(ToolDescriptor{.name = std::move(name),
                                                         .category = category,
                                                         .provider = "p",
                                                         .description = std::move(description),
                                                         .tags = std::move(tags)});
}

std::vector<std::string> names(const std::vector<std::shared_ptr<ToolDescriptor>>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r->name);
  return out;
}

TEST(ToolRegistry, ClassesRecordsAndDisabledNamesAreIndependent) {
  ToolRegistry registry;
  registry.disable("later");
  registry.register_("echo", tool_class<EchoTool>());
  registry.register_descriptor(record("echo", "described"));
  registry.register_descriptor(record("later"));
  EXPECT_EQ(registry.get("echo").name, "EchoTool");  // a record never replaces a class
  EXPECT_EQ(registry.list(), (std::vector<std::string>{"echo", "later"}));
  EXPECT_FALSE(registry.is_enabled("later"));
  EXPECT_EQ(names(registry.list_tools()), std::vector<std::string>{"echo"});
  EXPECT_EQ(names(registry.list_tools(false)), (std::vector<std::string>{"echo", "later"}));

  registry.unregister("echo");
  EXPECT_FALSE(registry.has("echo"));
  EXPECT_THROW(registry.get("echo"), errors::ToolNotFoundError);
  EXPECT_EQ(names(registry.search("described")), std::vector<std::string>{"echo"});
}

TEST(ToolRegistry, DescriptorOnlyToolDescribesAndRefusesToRun) {
  ToolRegistry registry;
  auto first = record("meta", "first");
  registry.register_descriptor(first);
  registry.register_descriptor(record("meta", "second"));
  auto tool = registry.get("meta").make();
  EXPECT_EQ(tool->description(), "first");  // bound to the record it was made from
  EXPECT_EQ(registry.get_descriptor("meta")->description, "second");
  EXPECT_EQ(tool->input_schema(), Value::object());
  EXPECT_EQ(tool->output_schema(), (Value{{"type", "object"}}));
  first->description = "changed";
  EXPECT_EQ(tool->description(), "changed");
  try {
    async::run(tool->execute(Value::object()));
    ADD_FAILURE() << "ran";
  } catch (const errors::ToolError& e) {
    EXPECT_EQ(std::string(e.what()),
              "tool 'meta' was registered as metadata only and has no executable implementation");
    EXPECT_EQ(e.code(), "UNKNOWN_ERROR");
  }
}

TEST(ToolRegistry, SearchMatchesAnyWordAsSubstring) {
  ToolRegistry registry;
  registry.register_("classonly", tool_class<EchoTool>());
  registry.register_descriptor(record("weather", "Forecasts", {"climate"}));
  registry.register_descriptor(record("search", "Web lookup", {}, ToolCategory::NETWORK));
  registry.register_descriptor(record("clock", ""));
  registry.disable("search");
  EXPECT_EQ(names(registry.search("  ")), std::vector<std::string>{});
  EXPECT_EQ(names(registry.search("CLIM Look")), (std::vector<std::string>{"weather", "search"}));
  EXPECT_EQ(names(registry.list_by_category(ToolCategory::NETWORK)),
            std::vector<std::string>{"search"});
  EXPECT_EQ(names(registry.list_by_provider("p")).size(), 3u);
}

TEST(ToolFactory, CreatesFromTheGivenOrDefaultRegistry) {
  auto registry = std::make_shared<ToolRegistry>();
  registry->register_("echo", tool_class<EchoTool>());
  registry->disable("echo");
  EXPECT_NE(create("echo", registry), create("echo", registry));
  try {
    create("nope", registry);
    ADD_FAILURE();
  } catch (const errors::ToolNotFoundError& e) {
    EXPECT_EQ(std::string(e.what()), "Tool 'nope' not found");
  }
  EXPECT_THROW(create("echo"), errors::ToolNotFoundError);
  EXPECT_EQ(default_tool_registry(), default_tool_registry());
}

}  // namespace
}  // namespace korvel::tools
