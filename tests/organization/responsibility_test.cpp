#include "korvel/organization/responsibility/in_memory.hpp"

#include <gtest/gtest.h>

#include "organization/support.hpp"

namespace korvel::organization::responsibility {
namespace {

using test::drive;
using test::ids;
using types::Responsibility;
using types::ResponsibilityType;

std::shared_ptr<Responsibility> owns(std::string id, std::vector<std::string> capabilities,
                                     std::string agent = "agent",
                                     ResponsibilityType type = ResponsibilityType::OWNERSHIP) {
  return std::make_shared<Responsibility>(Responsibility{.responsibility_id = std::move(id),
                                                         .agent_id = std::move(agent),
                                                         .responsibility_type = type,
                                                         .capabilities = std::move(capabilities)});
}

TEST(Responsibilities, OwnerIsTheEarliestOwnership) {
  InMemoryResponsibilityManager store;
  EXPECT_EQ(drive(store.find_owner("pay")), nullptr);
  drive(store.assign(owns("review", {"pay"}, "x", ResponsibilityType::REVIEW)));
  EXPECT_EQ(drive(store.find_owner("pay")), nullptr);
  auto a = owns("a", {"pay"});
  drive(store.assign(a));
  drive(store.assign(owns("b", {"pay"})));
  EXPECT_EQ(drive(store.find_owner("pay")), a);
  drive(store.assign(owns("a", {"pay"}, "agent", ResponsibilityType::SUPPORT)));
  EXPECT_EQ(drive(store.find_owner("pay"))->responsibility_id, "b");
  EXPECT_EQ(ids(drive(store.get_responsibilities("agent"))), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(drive(store.get_responsibilities("Agent")).empty());
  drive(store.revoke("b"));
  drive(store.revoke("never"));
  EXPECT_EQ(drive(store.find_owner("pay")), nullptr);
}

TEST(Responsibilities, ConflictsPerCapabilityAndPair) {
  struct Case {
    std::string name;
    std::vector<std::shared_ptr<Responsibility>> assigned;
    std::vector<std::string> conflicts;
  };
  const std::vector<Case> cases = {
      {"single owner", {owns("a", {"x"})}, {}},
      {"two owners", {owns("a", {"x"}), owns("b", {"x"})}, {"conflict_a_b"}},
      {"three owners",
       {owns("a", {"x"}), owns("b", {"x"}), owns("c", {"x"})},
       {"conflict_a_b", "conflict_a_c", "conflict_b_c"}},
      {"shared twice",
       {owns("a", {"x", "y"}), owns("b", {"y", "x"})},
       {"conflict_a_b", "conflict_a_b"}},
      {"listed twice", {owns("a", {"x", "x"})}, {"conflict_a_a"}},
      {"other kinds",
       {owns("a", {"x"}), owns("b", {"x"}, "agent", ResponsibilityType::CONTRIBUTION)},
       {}},
      {"ambiguous ids",
       {owns("a_b", {"x"}), owns("c", {"x"}), owns("a", {"y"}), owns("b_c", {"y"})},
       {"conflict_a_b_c", "conflict_a_b_c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InMemoryResponsibilityManager store;
    for (const auto& r : c.assigned) drive(store.assign(r));
    auto found = drive(store.detect_conflicts());
    EXPECT_EQ(ids(found), c.conflicts);
    for (const auto& conflict : found) EXPECT_EQ(conflict->conflict_type, "overlap");
  }
}

TEST(Responsibilities, AmbiguousIdsKeepTheirOwnPairs) {
  InMemoryResponsibilityManager store;
  auto ab = owns("a_b", {"x"});
  auto c = owns("c", {"x"});
  auto a = owns("a", {"y"});
  auto bc = owns("b_c", {"y"});
  for (const auto& r : {ab, c, a, bc}) drive(store.assign(r));
  auto found = drive(store.detect_conflicts());
  ASSERT_EQ(found.size(), 2u);
  EXPECT_NE(found[0], found[1]);
  EXPECT_EQ(found[0]->responsibility_a, ab);
  EXPECT_EQ(found[1]->responsibility_a, a);
  EXPECT_EQ(found[1]->responsibility_b, bc);
}

TEST(Responsibilities, ConflictsAreKeptWithTheirResolution) {
  InMemoryResponsibilityManager store;
  auto a = owns("a", {"x"});
  auto b = owns("b", {"x"});
  drive(store.assign(a));
  drive(store.assign(b));
  auto first = drive(store.detect_conflicts());
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0]->responsibility_a, a);
  EXPECT_FALSE(first[0]->resolution.has_value());
  drive(store.resolve_conflict("conflict_a_b", "split"));
  drive(store.resolve_conflict("conflict_none", "x"));
  EXPECT_EQ(drive(store.detect_conflicts())[0], first[0]);
  EXPECT_EQ(first[0]->resolution, "split");
  EXPECT_EQ(drive(store.find_owner("x")), a);

  // Replacing a keeps its place: the same conflict with the earlier record.
  drive(store.assign(owns("a", {"x"})));
  EXPECT_EQ(drive(store.detect_conflicts())[0]->responsibility_a, a);

  // Revoking b hides the conflict; resolving it still works; b back brings it back.
  drive(store.revoke("b"));
  EXPECT_TRUE(drive(store.detect_conflicts()).empty());
  drive(store.resolve_conflict("conflict_a_b", "merged"));
  drive(store.assign(b));
  EXPECT_EQ(drive(store.detect_conflicts())[0]->resolution, "merged");

  // Revoking a and assigning it again puts it behind b: a new, open conflict.
  drive(store.revoke("a"));
  drive(store.assign(a));
  auto after = drive(store.detect_conflicts());
  EXPECT_EQ(after[0]->conflict_id, "conflict_b_a");
  EXPECT_FALSE(after[0]->resolution.has_value());
}

}  // namespace
}  // namespace korvel::organization::responsibility
