// `InMemoryOrganizationPolicyManager`: the organization's policy set and its rules in memory.
//
// `evaluate` tries the enabled rules of exactly the asked type by ascending priority (ties in
// the order their ids were first added); the first whose condition holds decides: false when
// its action is exactly "deny", true otherwise; no such rule gives true. `add_rule` refuses an
// action that reads as deny only after trimming or case-folding ("Deny", "deny "), which would
// otherwise allow. The policy set takes
// no part in evaluation. Rules are the callers' own objects: a caller's later change to a rule
// (its condition included) counts at the next evaluation.
//
//   InMemoryOrganizationPolicyManager policies;
//   co_await policies.add_rule(std::make_shared<types::PolicyRule>(types::PolicyRule{
//       .rule_id = "no-night", .rule_type = "delegation", .condition = "hour >= 22",
//       .action = "deny"}));
//   bool allowed = co_await policies.evaluate("delegation", Value{{"hour", 23}});   // false
#pragma once

#include <memory>
#include <string>

#include "korvel/host/ordered_map.hpp"
#include "korvel/organization/interfaces/policy.hpp"
#include "korvel/organization/policy/conditions.hpp"

namespace korvel::organization::policy {

class InMemoryOrganizationPolicyManager : public interfaces::OrganizationPolicyManager {
 public:
  // Holds `default_policies`, or a new empty set when null. The rules inside it are not filed.
  explicit InMemoryOrganizationPolicyManager(
      std::shared_ptr<types::OrganizationPolicies> default_policies = nullptr);

  // The held set itself.
  async::Task<std::shared_ptr<types::OrganizationPolicies>> get_policies() override;
  // Holds `policies` from now on; no condition in it is compiled. TypeError for null.
  async::Task<void> update_policies(std::shared_ptr<types::OrganizationPolicies> policies) override;
  // Compiles the rule's condition and checks its action (PolicyError for a malformed condition
  // or a near-spelling of "deny", and nothing is filed), then files the rule under its id,
  // replacing one of that id in its place. TypeError for null.
  async::Task<void> add_rule(std::shared_ptr<types::PolicyRule> rule) override;
  async::Task<void> remove_rule(std::string rule_id) override;
  // See above. A condition a caller has since changed into one that cannot be read raises
  // PolicyError here. The context is not changed.
  async::Task<bool> evaluate(std::string rule_type, Value context) override;

  // The decision itself, without a coroutine frame.
  bool decide(const std::string& rule_type, const Value& context);

 private:
  struct Filed {
    std::shared_ptr<types::PolicyRule> rule;
    // The condition text `predicate` was compiled from.
    std::string compiled_text;
    Predicate predicate;
  };

  std::shared_ptr<types::OrganizationPolicies> policies_;
  OrderedMap<std::string, Filed> rules_;
};

}  // namespace korvel::organization::policy
