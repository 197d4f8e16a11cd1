#include "korvel/organization/registry/in_memory.hpp"

#include <gtest/gtest.h>

#include "korvel/host/errors.hpp"
#include "organization/support.hpp"

namespace korvel::organization::registry {
namespace {

using test::agent;
using test::drive;
using test::ids;
using types::AgentStatus;

TEST(AgentRegistry, KeepsTenantsApart) {
  InMemoryAgentRegistry registry;
  drive(registry.register_(agent({.agent_id = "a1", .name = "default"})));
  drive(registry.register_(agent({.agent_id = "a1", .name = "acme"}), "acme"));
  EXPECT_EQ(drive(registry.get("a1"))->name, "default");
  EXPECT_EQ(drive(registry.get("a1", "acme"))->name, "acme");
  EXPECT_EQ(drive(registry.get("a1", "other")), nullptr);
  drive(registry.unregister("a1", "acme"));
  EXPECT_EQ(drive(registry.count("acme")), 0);
  EXPECT_EQ(drive(registry.count()), 1);
  drive(registry.update("a1", Value{{"priority", 1}}, "ghost"));
  EXPECT_EQ(registry.namespaces().keys(), (std::vector<std::string>{"__default__", "acme"}));
  EXPECT_TRUE(registry.namespaces().at("acme").empty());
  EXPECT_THROW(drive(registry.register_(agent({.agent_id = "x"}), "__default__")), ValueError);
  EXPECT_THROW(drive(registry.get("a1", "__default__")), ValueError);
  EXPECT_EQ(registry.namespaces().size(), 2u);
}

TEST(AgentRegistry, ReplacesInPlaceAndSharesDescriptors) {
  InMemoryAgentRegistry registry;
  drive(registry.register_(agent({.agent_id = "a"})));
  drive(registry.register_(agent({.agent_id = "b"})));
  auto replacement = agent({.agent_id = "a", .name = "second"});
  drive(registry.register_(replacement));
  EXPECT_EQ(ids(drive(registry.all())), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(drive(registry.get("a")), replacement);
  replacement->domain = "changed";
  EXPECT_EQ(drive(registry.all("changed")).size(), 1u);
  EXPECT_EQ(drive(registry.count()), 2);
}

TEST(AgentRegistry, ListingsHideOnlyRoutableFalse) {
  InMemoryAgentRegistry registry;
  const std::vector<std::pair<std::string, Value>> agents = {
      {"hidden", false}, {"zero", 0}, {"text", "false"}, {"null", nullptr}, {"yes", true}};
  for (const auto& [id, routable] : agents) {
    drive(registry.register_(agent(
        {.agent_id = id, .capabilities = {"draft"}, .metadata = Value{{"routable", routable}}})));
  }
  drive(registry.register_(agent({.agent_id = "plain", .capabilities = {"drafting"}})));
  const std::vector<std::string> listed = {"zero", "text", "null", "yes"};
  EXPECT_EQ(ids(drive(registry.find_by_capability("draft"))), listed);
  EXPECT_EQ(drive(registry.all()).size(), 5u);
  EXPECT_EQ(drive(registry.count()), 6);
  EXPECT_EQ(drive(registry.get("hidden"))->agent_id, "hidden");
}

TEST(AgentRegistry, FiltersByDomainAndStatusText) {
  InMemoryAgentRegistry registry;
  drive(registry.register_(agent({.agent_id = "a", .domain = "legal"})));
  drive(registry.register_(agent({.agent_id = "b", .status = AgentStatus::INACTIVE})));
  drive(registry.register_(agent({.agent_id = "c", .domain = "Legal"})));
  EXPECT_EQ(ids(drive(registry.all("legal"))), (std::vector<std::string>{"a"}));
  EXPECT_EQ(ids(drive(registry.all(""))), (std::vector<std::string>{"b"}));
  EXPECT_EQ(ids(drive(registry.all(std::nullopt, "active"))), (std::vector<std::string>{"a", "c"}));
  EXPECT_TRUE(drive(registry.all(std::nullopt, "ACTIVE")).empty());
  EXPECT_TRUE(drive(registry.all("legal", "inactive")).empty());
}

TEST(AgentRegistry, UpdateSetsNamedFieldsAndKeepsTheKey) {
  InMemoryAgentRegistry registry;
  auto stored = agent({.agent_id = "a"});
  drive(registry.register_(stored));
  drive(registry.update("a", Value{{"current_load", 3}, {"bogus", 1}, {"agent_id", "z"}}));
  EXPECT_EQ(stored->current_load, 3);
  EXPECT_EQ(stored->agent_id, "z");
  EXPECT_EQ(drive(registry.get("a")), stored);
  EXPECT_EQ(drive(registry.get("z")), nullptr);
  EXPECT_THROW(drive(registry.update("a", Value{{"available", "yes"}})), TypeError);
  drive(registry.update("missing", Value{{"available", "yes"}}));  // unread for an unknown id
}

}  // namespace
}  // namespace korvel::organization::registry
