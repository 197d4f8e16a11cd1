// `PolicyManager`: the swarm's policy rules, per namespace and rule type.
//
//   co_await policy->add_rule(std::make_shared<types::PolicyRule>(types::PolicyRule{
//       .rule_id = "r1", .rule_type = "collaborate", .condition = "organization_id == x",
//       .action = "deny"}));
//   bool allowed = co_await policy->evaluate("collaborate", Value{{"organization_id", "x"}});
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/host/value.hpp"
#include "korvel/swarm/interfaces/tenant.hpp"
#include "korvel/swarm/types/models.hpp"

namespace korvel::swarm::interfaces {

using PolicyRulePtr = std::shared_ptr<types::PolicyRule>;

class PolicyManager {
 public:
  virtual ~PolicyManager() = default;

  // Every rule of the namespace.
  async::Task<std::vector<PolicyRulePtr>> get_policies(Tenant tenant = std::nullopt) {
    return do_get_policies(std::move(tenant));
  }
  // Whether the namespace's rules allow what `rule_type` names in the situation `context`.
  async::Task<bool> evaluate(std::string rule_type, Value context, Tenant tenant = std::nullopt) {
    return do_evaluate(std::move(rule_type), std::move(context), std::move(tenant));
  }
  // Files `rule`, replacing one of the same id.
  async::Task<void> add_rule(PolicyRulePtr rule, Tenant tenant = std::nullopt) {
    return do_add_rule(std::move(rule), std::move(tenant));
  }
  // Removes the rule of that id; an unknown id is no error.
  async::Task<void> remove_rule(std::string rule_id, Tenant tenant = std::nullopt) {
    return do_remove_rule(std::move(rule_id), std::move(tenant));
  }
  // Whether `evaluate` knows that the swarm manager gives the ids its operations act on as text
  // (`policy::text_fields`), and matches a rule's number literal with the id text it names. The
  // manager judges an id whose text is also a number ("42") once, as text, by such a manager;
  // any other is asked again with the id as that number, so a rule written with the number the
  // callers send holds too.
  virtual bool reads_ids_as_text() const noexcept { return false; }

 protected:
  virtual async::Task<std::vector<PolicyRulePtr>> do_get_policies(Tenant tenant) = 0;
  virtual async::Task<bool> do_evaluate(std::string rule_type, Value context, Tenant tenant) = 0;
  virtual async::Task<void> do_add_rule(PolicyRulePtr rule, Tenant tenant) = 0;
  virtual async::Task<void> do_remove_rule(std::string rule_id, Tenant tenant) = 0;
};

}  // namespace korvel::swarm::interfaces
