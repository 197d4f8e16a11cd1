// `OrganizationPolicyManager`: the organization's policy set, its individual rules, and the
// allow/deny decision over those rules.
//
//   co_await policies.add_rule(std::make_shared<types::PolicyRule>(types::PolicyRule{
//       .rule_id = "r1", .rule_type = "delegation", .condition = "task.risk > 3",
//       .action = "deny"}));
//   bool allowed = co_await policies.evaluate("delegation", Value{{"task", {{"risk", 5}}}});
#pragma once

#include <memory>
#include <string>

#include "korvel/async/task.hpp"
#include "korvel/host/value.hpp"
#include "korvel/organization/types/models.hpp"

namespace korvel::organization::interfaces {

class OrganizationPolicyManager {
 public:
  virtual ~OrganizationPolicyManager() = default;

  // The current policy set.
  virtual async::Task<std::shared_ptr<types::OrganizationPolicies>> get_policies() = 0;
  // Replaces the policy set.
  virtual async::Task<void> update_policies(
      std::shared_ptr<types::OrganizationPolicies> policies) = 0;
  // Files `rule` under its `rule_id`, replacing one of that id.
  virtual async::Task<void> add_rule(std::shared_ptr<types::PolicyRule> rule) = 0;
  // Removes the rule of that id; an unknown id is ignored.
  virtual async::Task<void> remove_rule(std::string rule_id) = 0;
  // Whether an action of `rule_type` is allowed in `context`.
  virtual async::Task<bool> evaluate(std::string rule_type, Value context) = 0;
};

}  // namespace korvel::organization::interfaces
