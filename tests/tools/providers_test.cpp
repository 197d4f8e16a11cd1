#include "korvel/tools/providers.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/errors/tool.hpp"
#include "tools/tool_test_support.hpp"

namespace korvel::tools {
namespace {

using testing::descriptor;
using testing::EchoTool;
using testing::GuardedTool;
using testing::ListProvider;

std::vector<std::string> names(const std::vector<ToolProviderPtr>& providers) {
  std::vector<std::string> out;
  for (const auto& p : providers) out.push_back(p->name());
  return out;
}

TEST(ToolProviderRegistry, OrdersByPriorityStablyAndReplacesInPlace) {
  ToolProviderRegistry registry;
  EXPECT_EQ(registry.get("a"), nullptr);
  EXPECT_FALSE(registry.unregister("a"));
  registry.register_(std::make_shared<ListProvider>("a", 60, std::vector<ToolDescriptor>{}));
  registry.register_(std::make_shared<ListProvider>("b", 50, std::vector<ToolDescriptor>{}));
  registry.register_(std::make_shared<ListProvider>("c", 60, std::vector<ToolDescriptor>{}));
  EXPECT_EQ(names(registry.list_by_priority()), (std::vector<std::string>{"b", "a", "c"}));

  auto replacement = std::make_shared<ListProvider>("a", 60, std::vector<ToolDescriptor>{});
  registry.register_(replacement);
  EXPECT_EQ(registry.list_providers(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(registry.list_by_priority()[1], replacement);

  auto other = std::make_shared<ListProvider>("a", 60, std::vector<ToolDescriptor>{});
  EXPECT_FALSE(registry.unregister("a", other));
  EXPECT_TRUE(registry.unregister("a", replacement));
  EXPECT_FALSE(registry.unregister("a"));
  registry.register_(other);
  EXPECT_EQ(registry.list_providers(), (std::vector<std::string>{"b", "c", "a"}));
}

TEST(RegistryProvider, ServesEnabledToolsOnFreshInstances) {
  auto tools = std::make_shared<ToolRegistry>();
  tools->register_("echo", tool_class<EchoTool>());
  tools->register_("off", tool_class<EchoTool>());
  tools->disable("off");
  RegistryProvider provider(tools);
  EXPECT_EQ(provider.name(), "registry");
  EXPECT_EQ(provider.priority(), 50);
  EXPECT_TRUE(async::run(provider.health_check()));
  EXPECT_TRUE(async::run(provider.has_tool("echo")));
  EXPECT_FALSE(async::run(provider.has_tool("off")));
  EXPECT_FALSE(async::run(provider.has_tool("none")));

  const auto listed = async::run(provider.list_tools());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, "echo");
  EXPECT_EQ(listed[0].version, "1.0");
  EXPECT_EQ(listed[0].provider, "registry");
  EXPECT_EQ(async::run(provider.describe("off")).name, "echo");  // the instance's own name

  const int before = EchoTool::instances;
  core::ToolCall call{.id = "1", .name = "off", .arguments = Value{{"x", 1}}};
  EXPECT_EQ(async::run(provider.execute(call, nullptr)), (Value{{"x", 1}}));
  EXPECT_EQ(async::run(provider.execute(call, nullptr)), (Value{{"x", 1}}));
  EXPECT_EQ(EchoTool::instances, before + 2);
  EXPECT_THROW(async::run(provider.execute({.id = "2", .name = "none"}, nullptr)),
               errors::ToolNotFoundError);
  EXPECT_THROW(async::run(provider.describe("none")), errors::ToolNotFoundError);
}

TEST(RegistryProvider, CompletesARegisteredRecordFromTheClass) {
  auto tools = std::make_shared<ToolRegistry>();
  tools->register_("guarded", tool_class<GuardedTool>());
  auto record = std::make_shared<ToolDescriptor>(descriptor("guarded", "elsewhere"));
  record->required_permissions = {"tool:admin", "tool:x"};
  tools->register_descriptor(record);
  RegistryProvider provider(tools, 10);
  const ToolDescriptor described = async::run(provider.describe("guarded"));
  EXPECT_EQ(described.provider, "registry");
  EXPECT_TRUE(described.required);
  EXPECT_EQ(described.required_permissions,
            (std::vector<std::string>{"tool:admin", "tool:x", "tool:guarded:run"}));
  EXPECT_EQ(described.created_at, record->created_at);
  EXPECT_EQ(record->provider, "elsewhere");  // the registered record is not changed

  // A class that cannot be built leaves the record as registered, relabelled.
  tools->register_("broken", ToolClass{.name = "Broken", .make = []() -> std::shared_ptr<Tool> {
                                         throw ValueError("no");
                                       }});
  tools->register_descriptor(std::make_shared<ToolDescriptor>(descriptor("broken")));
  EXPECT_EQ(async::run(provider.describe("broken")).provider, "registry");
  EXPECT_THROW(async::run(provider.execute({.id = "1", .name = "broken"}, nullptr)), ValueError);
}

}  // namespace
}  // namespace korvel::tools
