#include "korvel/runtime/workflow/registry.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "korvel/async/run.hpp"

namespace korvel::runtime::workflow {
namespace {

std::shared_ptr<WorkflowDefinition> definition(std::string name, std::string version,
                                               std::vector<std::string> tags = {},
                                               std::optional<std::string> category = {},
                                               bool enabled = true) {
  auto out = std::make_shared<WorkflowDefinition>();
  out->name = std::move(name);
  out->version = std::move(version);
  out->tags = std::move(tags);
  out->category = std::move(category);
  out->enabled = enabled;
  return out;
}

std::vector<std::string> listed(InMemoryWorkflowRegistry& registry, ListWorkflowsOptions options) {
  std::vector<std::string> out;
  for (const auto& d : async::run(registry.list_workflows(std::move(options)))) {
    out.push_back(d.name + "@" + d.version);
  }
  return out;
}

TEST(WorkflowRegistry, LatestIsTheLastRegisteredAndVersionsAreExact) {
  InMemoryWorkflowRegistry registry;
  EXPECT_EQ(async::run(registry.get("a")), nullptr);
  EXPECT_TRUE(listed(registry, {}).empty());

  auto a2 = definition("a", "2.0.0");
  auto a1 = definition("a", "1.0.0");
  async::run(registry.register_(a2));
  async::run(registry.register_(definition("b", "1")));
  async::run(registry.register_(a1));
  EXPECT_EQ(async::run(registry.get("a")), a1);
  EXPECT_EQ(async::run(registry.get("a", "2.0.0")), a2);
  EXPECT_EQ(async::run(registry.get("a", "3")), nullptr);
  EXPECT_EQ(async::run(registry.get("a", "")), nullptr);  // no fallback to the latest
  EXPECT_EQ(listed(registry, {}), (std::vector<std::string>{"a@1.0.0", "b@1"}));

  auto again = definition("a", "1.0.0");
  async::run(registry.register_(again));
  EXPECT_EQ(async::run(registry.get("a", "1.0.0")), again);

  again->tags.push_back("late");  // shared, not copied
  EXPECT_EQ(listed(registry, {.tag = "late"}), (std::vector<std::string>{"a@1.0.0"}));
}

TEST(WorkflowRegistry, ListingFiltersCombine) {
  InMemoryWorkflowRegistry registry;
  async::run(registry.register_(definition("on", "1", {"nightly", "etl"}, "data")));
  async::run(registry.register_(definition("off", "1", {"nightly"}, "data", false)));
  async::run(registry.register_(definition("bare", "1")));
  struct Case {
    std::string name;
    ListWorkflowsOptions options;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"defaults omit disabled", {}, {"on@1", "bare@1"}},
      {"enabled false lists all", {.enabled = false}, {"on@1", "off@1", "bare@1"}},
      {"tag", {.tag = "nightly", .enabled = false}, {"on@1", "off@1"}},
      {"tag prefix", {.tag = "night"}, {}},
      {"empty tag and category", {.tag = "", .category = ""}, {"on@1", "bare@1"}},
      {"category", {.category = "data"}, {"on@1"}},
      {"category case", {.category = "Data"}, {}},
      {"and", {.tag = "etl", .category = "data", .enabled = false}, {"on@1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(listed(registry, c.options), c.expected);
  }
  const auto all = async::run(registry.list_workflows());
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0], (WorkflowDescriptor{.name = "on",
                                        .version = "1",
                                        .description = "",
                                        .tags = {"nightly", "etl"},
                                        .category = "data",
                                        .enabled = true,
                                        .node_count = 0,
                                        .created_at = 0.0,
                                        .updated_at = 0.0}));
}

}  // namespace
}  // namespace korvel::runtime::workflow
