#include "korvel/organization/manager_impl.hpp"

#include <gtest/gtest.h>

#include "korvel/async/gather.hpp"
#include "korvel/async/run.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/async/wait_for.hpp"
#include "korvel/organization/context/in_memory.hpp"
#include "korvel/organization/policy/in_memory.hpp"
#include "korvel/organization/registry/in_memory.hpp"
#include "korvel/organization/responsibility/in_memory.hpp"
#include "korvel/organization/routing/in_memory.hpp"
#include "korvel/organization/security/in_memory.hpp"
#include "korvel/organization/team/in_memory.hpp"
#include "organization/delegation_support.hpp"

namespace korvel::organization {
namespace {

using test::drive;
using test::ids;
using types::OrganizationRequest;

// A router without an agent list sink: it routes over the agents it was given.
class FixedRouter : public interfaces::CapabilityRouter {
 public:
  explicit FixedRouter(interfaces::DescriptorList agents) : agents_(std::move(agents)) {}
  async::Task<types::RoutingResult> route(types::RoutingRequest request) override {
    co_return types::RoutingResult{.request_id = request.request_id,
                                   .selected_agent = agents_.empty() ? nullptr : agents_.front()};
  }
  async::Task<interfaces::DescriptorList> match(std::string, interfaces::DescriptorList) override {
    co_return interfaces::DescriptorList{};
  }

 private:
  interfaces::DescriptorList agents_;
};

struct Fixture {
  test::Organization org;
  std::shared_ptr<routing::InMemoryCapabilityRouter> router =
      std::make_shared<routing::InMemoryCapabilityRouter>();
  std::shared_ptr<delegation::InMemoryDelegationEngine> engine =
      std::make_shared<delegation::InMemoryDelegationEngine>(org.options());
  std::shared_ptr<team::InMemoryTeamManager> teams = std::make_shared<team::InMemoryTeamManager>();

  OrganizationComponents components(std::shared_ptr<interfaces::CapabilityRouter> with = nullptr) {
    return {
        .agent_registry = org.registry,
        .capability_router = with ? with : router,
        .delegation_engine = engine,
        .context_manager = std::make_shared<context::InMemoryOrganizationContextManager>(),
        .policy_manager = std::make_shared<policy::InMemoryOrganizationPolicyManager>(),
        .responsibility_manager = std::make_shared<responsibility::InMemoryResponsibilityManager>(),
        .team_manager = teams};
  }
};

TEST(OrganizationManager, RoutesOverTheRegistrysRoutableAgents) {
  Fixture f;
  InMemoryOrganizationManager manager(f.components());
  f.router->set_agents({test::agent({.agent_id = "stale", .capabilities = {"draft"}})});
  auto empty =
      drive(manager.route({.request_id = "r0", .organization_id = "org", .capability = "draft"}));
  EXPECT_EQ(empty.status, "no_match");
  EXPECT_EQ(empty.organization_id, "org");
  ASSERT_TRUE(empty.routing_result.has_value());
  EXPECT_EQ(empty.routing_result->selected_agent, nullptr);
  EXPECT_TRUE(f.router->agents().empty());

  f.org.add({.agent_id = "hidden", .capabilities = {"draft"}, .metadata = {{"routable", false}}});
  f.org.add({.agent_id = "zero", .capabilities = {"draft"}, .metadata = {{"routable", 0}}});
  f.org.add({.agent_id = "writer", .capabilities = {"draft"}, .priority = 20});
  auto routed = drive(manager.route(
      {.request_id = "r1", .capability = "draft", .metadata = Value{{"strategy", "priority"}}}));
  EXPECT_EQ(routed.status, "success");
  EXPECT_EQ(routed.routing_result->selected_agent->agent_id, "writer");
  EXPECT_EQ(routed.routing_result->request_id, "r1");
  EXPECT_EQ(ids(f.router->agents()), (std::vector<std::string>{"writer"}));

  auto listed = drive(manager.query({.request_id = "q", .operation = "anything"}));
  EXPECT_EQ(listed.status, "success");
  EXPECT_EQ(ids(listed.agents), (std::vector<std::string>{"zero", "writer"}));
}

TEST(OrganizationManager, RouterWithoutAgentListRoutesOverItsOwn) {
  Fixture f;
  f.org.add({.agent_id = "registered"});
  auto own = test::agent({.agent_id = "own"});
  InMemoryOrganizationManager manager(
      f.components(std::make_shared<FixedRouter>(interfaces::DescriptorList{own})));
  auto routed = drive(manager.route({.request_id = "r"}));
  EXPECT_EQ(routed.routing_result->selected_agent, own);
}

TEST(OrganizationManager, DelegatesThroughTheEngine) {
  Fixture f;
  f.org.add({.agent_id = "writer"});
  InMemoryOrganizationManager manager(f.components());
  auto done = drive(manager.delegate({.request_id = "d1",
                                      .organization_id = "org",
                                      .target_agent_id = "writer",
                                      .task_input = Value{{"input", "memo"}},
                                      .metadata = Value{{"strategy", "parallel"}}}));
  EXPECT_EQ(done.status, "success");
  EXPECT_EQ(done.delegation_result->delegation_id, "d1");
  EXPECT_EQ(done.delegation_result, f.engine->stored_result("d1"));
  EXPECT_EQ(f.org.chat->requests.at(0).input, "memo");
  EXPECT_EQ(f.org.seen.front().second["strategy"], "single");

  auto failed = drive(manager.delegate({.request_id = "d2"}));
  EXPECT_EQ(failed.status, "failed");
  EXPECT_EQ(failed.delegation_result->error, "unknown target agent: ");
}

TEST(OrganizationManager, SecurityOptionRefusesBeforeTheEngine) {
  Fixture f;
  f.org.add({.agent_id = "writer"});
  auto security = std::make_shared<security::InMemoryOrganizationSecurityManager>();
  security->set_delegation_permission("intern", "writer", false);
  InMemoryOrganizationManager manager(f.components(), {.security = security});
  auto denied = drive(manager.delegate(
      {.request_id = "d1", .source_agent_id = "intern", .target_agent_id = "writer"}));
  EXPECT_EQ(denied.status, "failed");
  EXPECT_EQ(denied.delegation_result->error, "delegation denied: intern -> writer");
  EXPECT_TRUE(f.org.seen.empty());
  EXPECT_TRUE(f.org.chat->requests.empty());
  auto allowed = drive(manager.delegate(
      {.request_id = "d2", .source_agent_id = "lead", .target_agent_id = "writer"}));
  EXPECT_EQ(allowed.status, "success");
}

TEST(OrganizationManager, ComposesAndHandsOutItsComponents) {
  Fixture f;
  auto parent = f.org.add({.agent_id = "p"});
  auto child = f.org.add({.agent_id = "c"});
  auto components = f.components();
  InMemoryOrganizationManager manager(components);
  drive(manager.compose("p", {"c", "ghost"}));
  EXPECT_EQ(parent->child_agent_ids, (std::vector<std::string>{"c", "ghost"}));
  EXPECT_EQ(child->parent_agent_id, "p");
  drive(manager.compose("p", {}));
  EXPECT_TRUE(parent->child_agent_ids.empty());
  EXPECT_EQ(child->parent_agent_id, "p");

  drive(f.teams->create(std::make_shared<types::AgentTeam>(types::AgentTeam{.team_id = "t"})));
  EXPECT_EQ(ids(drive(manager.query({})).teams), (std::vector<std::string>{"t"}));

  EXPECT_EQ(manager.get_registry(), components.agent_registry);
  EXPECT_EQ(manager.get_router(), components.capability_router);
  EXPECT_EQ(manager.get_delegation_engine(), components.delegation_engine);
  EXPECT_EQ(manager.get_context_manager(), components.context_manager);
  EXPECT_EQ(manager.get_policy_manager(), components.policy_manager);
  EXPECT_EQ(manager.get_responsibility_manager(), components.responsibility_manager);
  EXPECT_EQ(manager.get_team_manager(), components.team_manager);

  components.team_manager = nullptr;
  EXPECT_THROW(InMemoryOrganizationManager{components}, TypeError);
}

// A registry whose first update takes 3 s of loop time and every later one 1 s.
class FirstUpdateSlow : public registry::InMemoryAgentRegistry {
 protected:
  async::Task<void> do_update(std::string id, Value updates, interfaces::Tenant tenant) override {
    const double ms = updates_ == 0 ? 3000 : 1000;
    ++updates_;
    co_await async::sleep(ms);
    co_await InMemoryAgentRegistry::do_update(std::move(id), std::move(updates), std::move(tenant));
  }

 private:
  int updates_ = 0;
};

// Two composes of one parent at once: the second waits for the first, so the parent ends listing
// the second's children, each of which names it, however long each update takes.
TEST(OrganizationManager, ComposesOfOneParentTakeTurns) {
  Fixture f;
  auto slow = std::make_shared<FirstUpdateSlow>();
  for (const char* id : {"p", "c1", "c2"}) {
    auto descriptor = std::make_shared<types::AgentDescriptor>();
    descriptor->agent_id = id;
    async::run(slow->register_(descriptor));
  }
  auto components = f.components();
  components.agent_registry = slow;
  InMemoryOrganizationManager manager(components);
  async::run(
      [](InMemoryOrganizationManager& manager) -> async::Task<void> {
        co_await async::gather(manager.compose("p", {"c1"}), manager.compose("p", {"c2"}));
      }(manager),
      {.virtual_time = true});
  EXPECT_EQ(slow->get_now("p")->child_agent_ids, (std::vector<std::string>{"c2"}));
  EXPECT_EQ(slow->get_now("c2")->parent_agent_id, "p");
}

// A compose timed out while its first child is updated, then a compose of the same parent with
// another child: the first stopped with its caller, so no child names a parent that does not
// list it.
TEST(OrganizationManager, AComposeCutByItsCallerLinksNoChildAfterwards) {
  Fixture f;
  auto slow = std::make_shared<FirstUpdateSlow>();
  for (const char* id : {"p", "c1", "c2", "c3"}) {
    auto descriptor = std::make_shared<types::AgentDescriptor>();
    descriptor->agent_id = id;
    async::run(slow->register_(descriptor));
  }
  auto components = f.components();
  components.agent_registry = slow;
  InMemoryOrganizationManager manager(components);
  async::run(
      [](InMemoryOrganizationManager& manager) -> async::Task<void> {
        // The parent's update takes 0-3 s, c1's 3-4 s: the caller gives up at 3.5 s.
        EXPECT_THROW(co_await async::wait_for(manager.compose("p", {"c1", "c2"}), 3500),
                     TimeoutError);
        co_await manager.compose("p", {"c3"});
        co_await async::sleep(60'000);
      }(manager),
      {.virtual_time = true});
  const auto parent = slow->get_now("p");
  EXPECT_EQ(parent->child_agent_ids, (std::vector<std::string>{"c3"}));
  for (const char* id : {"c1", "c2"}) EXPECT_FALSE(slow->get_now(id)->parent_agent_id) << id;
  EXPECT_EQ(slow->get_now("c3")->parent_agent_id, "p");
}

}  // namespace
}  // namespace korvel::organization
