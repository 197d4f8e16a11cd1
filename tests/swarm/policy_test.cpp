#include "korvel/swarm/policy/in_memory.hpp"

#include <gtest/gtest.h>

#include "korvel/host/errors.hpp"
#include "korvel/swarm/policy/rules.hpp"
#include "swarm/support.hpp"

namespace korvel::swarm::policy {
namespace {

using test::drive;
using test::ids;
using types::PolicyRule;

std::shared_ptr<PolicyRule> rule(std::string id, std::string condition, std::string action,
                                 std::int64_t priority = 10, std::string type = "collaborate") {
  return std::make_shared<PolicyRule>(PolicyRule{.rule_id = std::move(id),
                                                 .rule_type = std::move(type),
                                                 .condition = std::move(condition),
                                                 .action = std::move(action),
                                                 .priority = priority});
}

bool allowed(InMemoryPolicyManager& policy, Value context = Value::object(),
             interfaces::Tenant tenant = std::nullopt) {
  return drive(policy.evaluate("collaborate", std::move(context), std::move(tenant)));
}

TEST(SwarmPolicy, FirstHoldingRuleByPriorityThenAdditionOrderDecides) {
  InMemoryPolicyManager policy;
  EXPECT_TRUE(allowed(policy));
  drive(policy.add_rule(rule("first", "", "deny")));
  drive(policy.add_rule(rule("second", "", "")));
  EXPECT_FALSE(allowed(policy));
  drive(policy.add_rule(rule("first", "", "")));  // replaced in its place: still decides
  drive(policy.add_rule(rule("third", "", "deny", 10)));
  EXPECT_TRUE(allowed(policy));
  drive(policy.add_rule(rule("early", "", "deny", -1)));
  EXPECT_FALSE(allowed(policy));
  drive(policy.remove_rule("early"));
  drive(policy.add_rule(rule("cold", "heat > 50", "deny", 1)));
  drive(policy.add_rule(rule("other", "", "deny", 0, "distribute")));
  auto off = rule("off", "", "deny", 0);
  off->enabled = false;
  drive(policy.add_rule(off));
  EXPECT_TRUE(allowed(policy, Value{{"heat", 20}}));
  EXPECT_FALSE(allowed(policy, Value{{"heat", 60}}));
  off->enabled = true;  // the filed rule is the caller's object
  EXPECT_FALSE(allowed(policy, Value{{"heat", 20}}));
  EXPECT_EQ(ids(drive(policy.get_policies())),
            (std::vector<std::string>{"first", "second", "third", "cold", "other", "off"}));
}

TEST(SwarmPolicy, RefusesMalformedConditionsAndNearDenyActions) {
  InMemoryPolicyManager policy;
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"heat >", "deny"}, {"heat ~ 3", ""}, {"", "Deny"}, {"", " deny "}, {"", "DENY"}};
  for (const auto& [condition, action] : refused) {
    SCOPED_TRACE(condition + "|" + action);
    EXPECT_THROW(drive(policy.add_rule(rule("r", condition, action), "t")), PolicyError);
  }
  EXPECT_TRUE(policy.namespaces().empty());
  EXPECT_TRUE(drive(policy.get_policies("t")).empty());
  try {
    drive(policy.add_rule(rule("r", "heat >", "deny")));
  } catch (const PolicyError& e) {
    EXPECT_EQ(std::string(e.what()), "malformed policy condition: 'heat >'");
  }
  drive(policy.add_rule(rule("r", "", "denied")));  // another word: allows, as written
  EXPECT_TRUE(allowed(policy));
  auto changed = rule("c", "", "deny", 0);
  drive(policy.add_rule(changed));
  changed->condition = "a ==";
  EXPECT_THROW(allowed(policy), PolicyError);
}

TEST(SwarmPolicy, NamespacesAreApartAndReadsOpenNone) {
  InMemoryPolicyManager policy;
  drive(policy.add_rule(rule("r", "", "deny"), "t"));
  EXPECT_TRUE(allowed(policy));
  EXPECT_FALSE(allowed(policy, Value::object(), "t"));
  EXPECT_TRUE(allowed(policy, Value::object(), "u"));
  drive(policy.remove_rule("r", "missing"));
  drive(policy.add_rule(rule("d", "", "")));
  EXPECT_EQ(policy.namespaces(), (std::vector<std::string>{"t", "__default__"}));
  drive(policy.remove_rule("r", "t"));
  EXPECT_EQ(policy.namespaces(), std::vector<std::string>{"__default__"});
  drive(policy.add_rule(rule("r", "", "deny"), "t"));
  EXPECT_EQ(policy.namespaces(), (std::vector<std::string>{"t", "__default__"}));
  EXPECT_THROW(allowed(policy, Value::object(), "__default__"), host::ValueError);
  Value context{{"x", 1}};
  allowed(policy, context);
  EXPECT_EQ(context, (Value{{"x", 1}}));
}

template <class Kind>
void expect_allowing_kind(const std::string& name) {
  SCOPED_TRACE(name);
  const Kind kind;
  EXPECT_EQ(kind.name(), name);
  for (const Value& context :
       {Value::object(), Value{{"operation", "collaborate"}, {"action", "deny"}}, Value(nullptr)}) {
    EXPECT_TRUE(kind.evaluate(context));
  }
}

TEST(SwarmPolicyRuleKinds, NameTheirKindAndAllowEveryContext) {
  expect_allowing_kind<rules::CollaborationRule>("collaboration");
  expect_allowing_kind<rules::CommunicationRule>("communication");
  expect_allowing_kind<rules::DelegationRule>("delegation");
  expect_allowing_kind<rules::IsolationRule>("isolation");
  expect_allowing_kind<rules::SecurityRule>("security");
}

}  // namespace
}  // namespace korvel::swarm::policy
