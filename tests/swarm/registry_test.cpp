#include "korvel/swarm/registry/in_memory.hpp"

#include <gtest/gtest.h>

#include "korvel/host/errors.hpp"
#include "korvel/swarm/types/errors.hpp"
#include "swarm/support.hpp"

namespace korvel::swarm::registry {
namespace {

using test::drive;
using test::ids;
using test::org;
using types::SwarmCapacityError;

TEST(OrganizationRegistry, OrganizationCapRefusesOnlyNewIdsPerNamespace) {
  InMemoryAgentOrganizationRegistry registry({.max_organizations = 2});
  drive(registry.register_(org("a")));
  drive(registry.register_(org("b")));
  try {
    drive(registry.register_(org("c")));
    FAIL();
  } catch (const SwarmCapacityError& e) {
    EXPECT_EQ(e.details(), (Value{{"resource", "organization"}, {"limit", 2}}));
  }
  drive(registry.register_(org({.organization_id = "a", .name = "again"})));  // replaces in place
  EXPECT_EQ(ids(drive(registry.list_organizations())), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(drive(registry.get("a"))->name, "again");
  drive(registry.unregister("a"));
  drive(registry.register_(org("c")));
  drive(registry.register_(org("a"), "t1"));  // the cap is per namespace
  EXPECT_EQ(registry.count(), 2);
  EXPECT_EQ(registry.count("t1"), 1);
  InMemoryAgentOrganizationRegistry unbounded({.max_organizations = 0});
  for (int i = 0; i < 5; ++i) drive(unbounded.register_(org(std::to_string(i))));
  EXPECT_EQ(unbounded.count(), 5);
}

TEST(OrganizationRegistry, NamespaceCapAndReadsThatOpenNothing) {
  InMemoryAgentOrganizationRegistry registry({.max_namespaces = 1});
  drive(registry.register_(org("a"), "t1"));
  EXPECT_THROW(drive(registry.register_(org("a"), "t2")), SwarmCapacityError);
  drive(registry.register_(org("a")));
  EXPECT_EQ(drive(registry.get("a", "t2")), nullptr);
  EXPECT_TRUE(drive(registry.list_organizations(std::nullopt, "t2")).empty());
  EXPECT_EQ(registry.count("t2"), 0);
  drive(registry.unregister("a", "t2"));
  drive(registry.unregister("a", "t1"));
  auto spaces = registry.namespaces();
  EXPECT_EQ(spaces.keys(), (std::vector<std::string>{"t1", "__default__"}));
  EXPECT_TRUE(spaces.at("t1").empty());  // an emptied namespace stays and still counts
  EXPECT_THROW(drive(registry.register_(org("a"), "t2")), SwarmCapacityError);
  EXPECT_THROW(drive(registry.get("a", "__default__")), host::ValueError);
}

TEST(OrganizationRegistry, SharesDescriptorsAndCarriesLoadOver) {
  InMemoryAgentOrganizationRegistry registry;
  auto stored = org({.organization_id = "a", .domain = "x", .current_load = 3});
  drive(registry.register_(stored));
  EXPECT_EQ(drive(registry.get("a")), stored);
  auto fresh = org({.organization_id = "a", .domain = "x"});
  drive(registry.register_(fresh));
  EXPECT_EQ(drive(registry.get("a")), fresh);
  EXPECT_EQ(fresh->current_load, 3);
  drive(registry.register_(org({.organization_id = "a", .current_load = 2})));
  EXPECT_EQ(drive(registry.get("a"))->current_load, 2);
  drive(registry.register_(org({.organization_id = "b", .domain = "x"})));
  drive(registry.register_(org({.organization_id = "c"})));
  EXPECT_EQ(ids(drive(registry.find_by_domain("x"))), (std::vector<std::string>{"b"}));
  EXPECT_EQ(ids(drive(registry.list_organizations(""))), (std::vector<std::string>{"a", "c"}));
  EXPECT_THROW(drive(registry.register_(nullptr)), host::TypeError);
}

}  // namespace
}  // namespace korvel::swarm::registry
