#include <gtest/gtest.h>

#include "korvel/organization/context/in_memory.hpp"
#include "korvel/organization/security/in_memory.hpp"
#include "korvel/organization/team/in_memory.hpp"
#include "organization/support.hpp"

namespace korvel::organization {
namespace {

using test::drive;
using test::ids;
using types::AgentTeam;

std::shared_ptr<AgentTeam> team(std::string id, std::vector<std::string> members,
                                std::string domain = "") {
  return std::make_shared<AgentTeam>(AgentTeam{.team_id = std::move(id),
                                               .member_agent_ids = std::move(members),
                                               .domain = std::move(domain)});
}

TEST(Teams, IndexFollowsCreateAddRemoveAndDisband) {
  team::InMemoryTeamManager teams;
  auto t1 = team("t1", {"a", "b"});
  drive(teams.create(t1));
  EXPECT_EQ(drive(teams.get("t1")), t1);
  EXPECT_EQ(drive(teams.get_agent_team("a")), t1);

  // Re-creating under the id: same place, members of the old object still point at the id.
  drive(teams.create(team("t0", {})));
  auto t1b = team("t1", {"b", "c"});
  drive(teams.create(t1b));
  EXPECT_EQ(drive(teams.get_agent_team("a")), t1b);
  EXPECT_EQ(ids(drive(teams.all())), (std::vector<std::string>{"t1", "t0"}));

  // a listed in t1 joins t2; disbanding t2 drops a's entry although t1 lists it.
  drive(teams.create(team("t2", {})));
  drive(teams.add("t2", "b"));
  drive(teams.add("t2", "b"));
  EXPECT_EQ(drive(teams.get("t2"))->member_agent_ids, (std::vector<std::string>{"b"}));
  drive(teams.disband("t2"));
  EXPECT_EQ(drive(teams.get_agent_team("b")), nullptr);
  EXPECT_EQ(drive(teams.get("t2")), nullptr);

  // remove: every occurrence, and the entry whatever team it names.
  auto twice = team("t3", {"x", "y", "x"});
  drive(teams.create(twice));
  drive(teams.set_lead("t3", "x"));
  drive(teams.remove("t3", "x"));
  EXPECT_EQ(twice->member_agent_ids, (std::vector<std::string>{"y"}));
  EXPECT_EQ(twice->lead_agent_id, "x");
  drive(teams.remove("t1", "y"));
  EXPECT_EQ(drive(teams.get_agent_team("y")), nullptr);

  // Unknown ids change nothing.
  drive(teams.add("none", "a"));
  drive(teams.remove("none", "a"));
  drive(teams.set_lead("none", "a"));
  drive(teams.disband("none"));
}

TEST(Teams, DomainFilterAndEmptyIds) {
  team::InMemoryTeamManager teams;
  drive(teams.create(team("", {"a"})));
  drive(teams.create(team("legal", {}, "legal")));
  EXPECT_EQ(drive(teams.get_agent_team("a")), nullptr);
  EXPECT_NE(drive(teams.get("")), nullptr);
  EXPECT_EQ(ids(drive(teams.all(""))), (std::vector<std::string>{""}));
  EXPECT_EQ(ids(drive(teams.all("legal"))), (std::vector<std::string>{"legal"}));
  EXPECT_EQ(drive(teams.all()).size(), 2u);
  drive(teams.disband(""));
  drive(teams.create(team("", {})));
  EXPECT_EQ(ids(drive(teams.all())), (std::vector<std::string>{"legal", ""}));
}

TEST(OrganizationContext, CreatesOnFirstUseAndMergesLocalCopies) {
  context::InMemoryOrganizationContextManager contexts;
  auto shared = drive(contexts.get_shared("org"));
  EXPECT_EQ(shared->organization_id, "org");
  drive(contexts.update_shared("org", Value{{"a", 1}, {"b", 1}}));
  drive(contexts.update_shared("org", Value{{"b", 2}}));
  EXPECT_EQ(shared->shared_data, (Value{{"a", 1}, {"b", 2}}));
  EXPECT_EQ(drive(contexts.get_shared("org")), shared);

  EXPECT_TRUE(drive(contexts.merge("new")).empty());
  EXPECT_EQ(drive(contexts.get_local("new"))->agent_id, "new");
  drive(contexts.update_local("org", Value{{"mine", true}}));
  Value merged = drive(contexts.merge("org"));
  EXPECT_EQ(merged, (Value{{"mine", true}}));
  merged["extra"] = 1;
  EXPECT_EQ(drive(contexts.get_local("org"))->local_data, (Value{{"mine", true}}));
  EXPECT_EQ(shared->shared_data.size(), 2u);
}

TEST(OrganizationSecurity, AnswersFromItsTablesAndKeepsAudit) {
  security::InMemoryOrganizationSecurityManager security;
  EXPECT_TRUE(drive(security.check_delegation_permission("a", "b")));
  EXPECT_TRUE(drive(security.check_agent_permission("a", "pay")));
  EXPECT_TRUE(drive(security.check_organization_access("org", "a")));

  security.set_delegation_permission("a", "b", false);
  EXPECT_FALSE(drive(security.check_delegation_permission("a", "b", "pay")));
  EXPECT_FALSE(drive(security.check_delegation_permission("a", "b")));
  EXPECT_TRUE(drive(security.check_delegation_permission("b", "a")));
  security.set_agent_permissions("a", {"pay"});
  EXPECT_TRUE(drive(security.check_agent_permission("a", "pay")));
  EXPECT_FALSE(drive(security.check_agent_permission("a", "Pay")));
  security.set_agent_permissions("a", {});
  EXPECT_TRUE(drive(security.check_agent_permission("a", "anything")));

  EXPECT_TRUE(drive(security.validate_delegation_chain({})));
  EXPECT_TRUE(drive(security.validate_delegation_chain(std::vector<std::string>(10, "a"))));
  EXPECT_FALSE(drive(security.validate_delegation_chain(std::vector<std::string>(11, "a"))));

  EXPECT_TRUE(security.get_audit_log().empty());
  Value details{{"k", 1}};
  drive(security.audit_log("delegation", "a", "b", details));
  drive(security.audit_log("access", "c", "org", Value::object()));
  details["late"] = true;
  auto log = security.get_audit_log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(
      *log[0],
      (security::AuditEntry{
          .event_type = "delegation", .actor = "a", .target = "b", .details = Value{{"k", 1}}}));
  log.clear();
  EXPECT_EQ(security.get_audit_log().size(), 2u);
}

}  // namespace
}  // namespace korvel::organization
