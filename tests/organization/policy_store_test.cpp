#include "korvel/organization/policy/in_memory.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvel/host/text.hpp"
#include "korvel/organization/policy/rules.hpp"
#include "organization/support.hpp"

namespace korvel::organization::policy {
namespace {

using test::drive;
using types::PolicyRule;

std::shared_ptr<PolicyRule> rule(std::string id, std::string type, std::string condition,
                                 std::string action, std::int64_t priority = 10) {
  return std::make_shared<PolicyRule>(PolicyRule{.rule_id = std::move(id),
                                                 .rule_type = std::move(type),
                                                 .condition = std::move(condition),
                                                 .action = std::move(action),
                                                 .priority = priority});
}

bool allowed(InMemoryOrganizationPolicyManager& store, std::string type, Value context = {}) {
  return drive(store.evaluate(std::move(type), std::move(context)));
}

TEST(PolicyStore, LowestPriorityHoldingRuleDecides) {
  InMemoryOrganizationPolicyManager store;
  EXPECT_TRUE(allowed(store, "routing"));
  drive(store.add_rule(rule("allow", "routing", "", "allow", 5)));
  drive(store.add_rule(rule("deny", "routing", "", "deny", 1)));
  EXPECT_FALSE(allowed(store, "routing"));
  EXPECT_TRUE(allowed(store, "Routing"));                         // types match exactly
  drive(store.add_rule(rule("deny", "routing", "", "deny", 9)));  // replaced in place
  EXPECT_TRUE(allowed(store, "routing"));
}

TEST(PolicyStore, TiesKeepFirstFilingOrderAndReAddGoesLast) {
  InMemoryOrganizationPolicyManager store;
  drive(store.add_rule(rule("a", "t", "", "deny")));
  drive(store.add_rule(rule("b", "t", "", "allow")));
  EXPECT_FALSE(allowed(store, "t"));
  drive(store.add_rule(rule("a", "t", "", "allow")));  // same place
  EXPECT_TRUE(allowed(store, "t"));
  drive(store.add_rule(rule("a", "t", "", "deny")));
  drive(store.remove_rule("a"));
  drive(store.add_rule(rule("a", "t", "", "deny")));
  EXPECT_TRUE(allowed(store, "t"));  // "b" is first now
  drive(store.remove_rule("never"));
}

TEST(PolicyStore, SkipsDisabledAndNonHoldingRules) {
  InMemoryOrganizationPolicyManager store;
  auto disabled = rule("off", "t", "", "deny", 1);
  disabled->enabled = false;
  drive(store.add_rule(disabled));
  drive(store.add_rule(rule("cold", "t", "heat > 50", "allow", 2)));
  drive(store.add_rule(rule("hot", "t", "heat > 10", "deny", 3)));
  const Value context{{"heat", 20}};
  EXPECT_FALSE(allowed(store, "t", context));
  EXPECT_EQ(context, (Value{{"heat", 20}}));
  EXPECT_TRUE(allowed(store, "t", Value{{"heat", 5}}));
}

TEST(PolicyStore, EditedRulesCountAtTheNextEvaluation) {
  InMemoryOrganizationPolicyManager store;
  auto stored = rule("r", "t", "role == guest", "deny");
  drive(store.add_rule(stored));
  EXPECT_FALSE(allowed(store, "t", Value{{"role", "guest"}}));
  stored->condition = "role == admin";
  EXPECT_TRUE(allowed(store, "t", Value{{"role", "guest"}}));
  EXPECT_FALSE(allowed(store, "t", Value{{"role", "admin"}}));
  stored->condition = "role ~ admin";
  EXPECT_THROW(allowed(store, "t"), PolicyError);
}

TEST(PolicyStore, MalformedRuleIsRefusedAndNothingChanges) {
  InMemoryOrganizationPolicyManager store;
  drive(store.add_rule(rule("r", "t", "", "deny")));
  EXPECT_THROW(drive(store.add_rule(rule("r", "t", "x ==", "allow"))), PolicyError);
  EXPECT_FALSE(allowed(store, "t"));
}

TEST(PolicyStore, AnActionThatOnlyLooksLikeDenyIsRefusedAndNothingChanges) {
  InMemoryOrganizationPolicyManager store;
  drive(store.add_rule(rule("night", "delegation", "hour >= 22", "deny")));
  // Case and white space, then characters that show nothing or fold into the plain letters: a
  // zero-width space, a byte order mark, a soft hyphen, a NUL, fullwidth letters, a word joiner
  // beside a capital, a variation selector, a combining grapheme joiner, a Hangul filler.
  const std::vector<std::string> near_deny = {"Deny",
                                              "DENY",
                                              "deny ",
                                              " deny",
                                              "\tdeny\n",
                                              "DeNy ",
                                              "deny\u200b",
                                              "\ufeffdeny",
                                              "de\u00adny",
                                              std::string("deny\0", 5),
                                              "\uff44\uff45\uff4e\uff59",
                                              "\u2060Deny",
                                              "\uff24\uff25\uff2e\uff39 ",
                                              "deny\ufe0f",
                                              "de\u034fny",
                                              "\u3164deny"};
  for (const std::string& action : near_deny) {
    SCOPED_TRACE(host::repr_string(action));
    try {
      drive(store.add_rule(rule("night", "delegation", "hour >= 22", action)));
      ADD_FAILURE() << "filed";
    } catch (const PolicyError& error) {
      const std::string message = error.what();
      EXPECT_NE(message.find("'night'"), std::string::npos) << message;
      EXPECT_NE(message.find(host::repr_string(action)), std::string::npos) << message;
    }
    EXPECT_FALSE(allowed(store, "delegation", Value{{"hour", 23}}));
  }
  // Any other action allows, as before: other letters, marks that show, a space inside.
  for (const char* action :
       {"allow", "", "log", "denied", "refuse", "d\u0435ny", "deny\u0301", "de ny", "\u200b"}) {
    SCOPED_TRACE(action);
    drive(store.add_rule(rule("night", "delegation", "hour >= 22", action)));
    EXPECT_TRUE(allowed(store, "delegation", Value{{"hour", 23}}));
  }
}

TEST(PolicyStore, PolicySetTakesNoPartInEvaluation) {
  auto set = std::make_shared<types::OrganizationPolicies>();
  set->security_policies.push_back(rule("s", "security", "", "deny"));
  InMemoryOrganizationPolicyManager store(set);
  EXPECT_TRUE(allowed(store, "security"));
  EXPECT_EQ(drive(store.get_policies()), set);
  drive(store.add_rule(rule("x", "security", "", "allow")));
  EXPECT_EQ(set->security_policies.size(), 1u);
  auto other = std::make_shared<types::OrganizationPolicies>();
  drive(store.update_policies(other));
  EXPECT_EQ(drive(store.get_policies()), other);
  EXPECT_TRUE(drive(InMemoryOrganizationPolicyManager().get_policies())->routing_policies.empty());
}

TEST(PolicyRuleKinds, AnswerTheEnabledFlag) {
  EXPECT_EQ(rules::TeamRule().name(), "team");
  EXPECT_EQ(rules::CapabilityRule().name(), "capability");
  PolicyRule off{.action = "deny", .enabled = false};
  EXPECT_FALSE(rules::SecurityRule().evaluate(off, Value{{"x", 1}}));
  EXPECT_TRUE(rules::RoutingRule().evaluate(PolicyRule{.action = "deny"}, Value()));
}

}  // namespace
}  // namespace korvel::organization::policy
