// Random calls on two named tenants and the default one: no store ever lets one namespace see
// another's records.
#include <gtest/gtest.h>

#include <random>

#include "korvel/swarm/conflict/in_memory.hpp"
#include "korvel/swarm/consensus/in_memory.hpp"
#include "korvel/swarm/policy/in_memory.hpp"
#include "korvel/swarm/registry/in_memory.hpp"
#include "korvel/swarm/security/in_memory.hpp"
#include "korvel/swarm/session/in_memory.hpp"
#include "korvel/swarm/tenancy.hpp"
#include "swarm/support.hpp"

namespace korvel::swarm {
namespace {

using test::drive;

TEST(TenantIsolation, RandomCallsNeverCrossNamespaces) {
  const std::vector<interfaces::Tenant> tenants = {std::nullopt, "t1", "t2"};
  auto label = [](const interfaces::Tenant& t) { return t ? *t : std::string("default"); };
  std::mt19937_64 rng(99);
  registry::InMemoryAgentOrganizationRegistry registry;
  session::InMemorySessionManager sessions;
  policy::InMemoryPolicyManager policy;
  security::InMemorySecurityManager security;
  consensus::InMemoryConsensusEngine consensus;
  conflict::InMemoryConflictResolver conflicts;
  for (int step = 0; step < 300; ++step) {
    const auto& tenant = tenants[rng() % tenants.size()];
    const std::string tag = label(tenant) + "-" + std::to_string(step);
    switch (rng() % 6) {
      case 0:
        drive(registry.register_(test::org(tag), tenant));
        break;
      case 1:
        drive(sessions.create(std::make_shared<types::CollaborationSession>(
                                  types::CollaborationSession{.session_id = tag}),
                              tenant));
        break;
      case 2:
        drive(policy.add_rule(std::make_shared<types::PolicyRule>(
                                  types::PolicyRule{.rule_id = tag, .rule_type = label(tenant)}),
                              tenant));
        break;
      case 3:
        drive(security.check_permission(tag, "p", tenant));
        break;
      case 4:
        drive(consensus.propose(
            std::make_shared<types::Proposal>(types::Proposal{.proposal_id = tag}), tenant));
        break;
      default:
        conflicts.add_conflict(
            std::make_shared<types::Conflict>(types::Conflict{.conflict_id = tag}), tenant);
    }
  }
  for (const auto& tenant : tenants) {
    const std::string prefix = label(tenant) + "-";
    SCOPED_TRACE(prefix);
    auto mine = [&](const std::string& id) { return id.rfind(prefix, 0) == 0; };
    for (const auto& o : drive(registry.list_organizations(std::nullopt, tenant))) {
      EXPECT_TRUE(mine(o->organization_id));
    }
    for (const auto& s : drive(sessions.list_sessions(std::nullopt, tenant))) {
      EXPECT_TRUE(mine(s->session_id));
    }
    for (const auto& r : drive(policy.get_policies(tenant))) EXPECT_TRUE(mine(r->rule_id));
    for (const auto& e : security.get_audit_log(tenant)) EXPECT_TRUE(mine(e.actor));
    for (const auto& c : drive(conflicts.get_conflicts(tenant))) EXPECT_TRUE(mine(c->conflict_id));
    std::string name = tenant ? *tenant : std::string(DEFAULT_TENANT);
    auto spaces = consensus.namespaces();
    if (const auto* ids = spaces.get(name)) {
      for (const auto& id : *ids) EXPECT_TRUE(mine(id));
    }
  }
}

}  // namespace
}  // namespace korvel::swarm
