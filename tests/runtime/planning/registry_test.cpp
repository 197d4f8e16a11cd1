#include "korvel/runtime/planning/registry.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "korvel/host/errors.hpp"

namespace korvel::runtime::planning {
namespace {

using Ids = std::vector<std::string>;

std::shared_ptr<ExecutionPlan> plan(std::string id, Value metadata = Value::object(),
                                    std::optional<std::string> parent = std::nullopt) {
  return std::make_shared<ExecutionPlan>(ExecutionPlan{
      .id = std::move(id), .parent_plan_id = std::move(parent), .metadata = std::move(metadata)});
}

Ids ids_of(const std::vector<std::shared_ptr<ExecutionPlan>>& plans) {
  Ids ids;
  for (const auto& p : plans) ids.push_back(p->id);
  return ids;
}

TEST(PlanningRegistry, KeepsPlansByIdInFirstRegistrationOrder) {
  InMemoryPlanRegistry registry;
  EXPECT_EQ(registry.get("p1"), nullptr);
  EXPECT_TRUE(registry.search().empty());
  registry.register_(plan("p1"));
  registry.register_(plan("p2"));
  auto replacement = plan("p1", {{"v", 2}});
  registry.register_(replacement);
  EXPECT_EQ(registry.get("p1"), replacement);  // the object itself
  EXPECT_EQ(ids_of(registry.search()), (Ids{"p1", "p2"}));
  EXPECT_EQ(registry.search()[0], replacement);
  EXPECT_THROW(registry.register_(nullptr), host::TypeError);

  auto listed = registry.search();
  listed.clear();
  EXPECT_EQ(registry.search().size(), 2u);  // answers are new lists
}

TEST(PlanningRegistry, SearchesByEveryRequestedTagAndByCategory) {
  InMemoryPlanRegistry registry;
  registry.register_(plan("xy", {{"tags", Value::array({"x", "y"})}, {"category", "ops"}}));
  registry.register_(plan("x", {{"tags", Value::array({"x"})}}));
  registry.register_(plan("none"));
  registry.register_(plan("null metadata", nullptr));
  registry.register_(plan("tags not a list", {{"tags", "x"}, {"category", 1}}));
  struct Case {
    SearchPlansOptions options;
    Ids expected;
  };
  const Ids everything = {"xy", "x", "none", "null metadata", "tags not a list"};
  const std::vector<Case> cases = {
      {{}, everything},
      {{.tags = Ids{}}, everything},
      {{.tags = Ids{"x"}}, {"xy", "x"}},
      {{.tags = Ids{"x", "y"}}, {"xy"}},
      {{.tags = Ids{"y", "y"}}, {"xy"}},
      {{.tags = Ids{"z"}}, {}},
      {{.category = "ops"}, {"xy"}},
      {{.tags = Ids{"x"}, .category = "ops"}, {"xy"}},
      {{.category = "1"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.expected));
    EXPECT_EQ(ids_of(registry.search(c.options)), c.expected);
  }

  // Tags are read at search time: an edit to a stored plan shows at once.
  registry.get("none")->metadata["tags"] = Value::array({"z"});
  EXPECT_EQ(ids_of(registry.search({.tags = Ids{"z"}})), (Ids{"none"}));
}

TEST(PlanningRegistry, ListsAPlanWithItsDirectChildren) {
  InMemoryPlanRegistry registry;
  registry.register_(plan("Q", Value::object(), "P"));
  registry.register_(plan("P"));
  registry.register_(plan("S", Value::object(), "Q"));
  registry.register_(plan("R", Value::object(), "P"));
  registry.register_(plan("orphan", Value::object(), "never registered"));
  EXPECT_EQ(ids_of(registry.list_versions("P")), (Ids{"Q", "P", "R"}));
  EXPECT_EQ(ids_of(registry.list_versions("never registered")), (Ids{"orphan"}));
  EXPECT_TRUE(registry.list_versions("unknown").empty());
  registry.register_(plan("self", Value::object(), "self"));
  EXPECT_EQ(ids_of(registry.list_versions("self")), (Ids{"self"}));  // listed once
}

}  // namespace
}  // namespace korvel::runtime::planning
