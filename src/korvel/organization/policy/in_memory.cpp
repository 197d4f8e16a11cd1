#include "korvel/organization/policy/in_memory.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "korvel/host/errors.hpp"
#include "korvel/organization/policy/actions.hpp"

namespace korvel::organization::policy {

InMemoryOrganizationPolicyManager::InMemoryOrganizationPolicyManager(
    std::shared_ptr<types::OrganizationPolicies> default_policies)
    : policies_(default_policies ? std::move(default_policies)
                                 : std::make_shared<types::OrganizationPolicies>()) {}

async::Task<std::shared_ptr<types::OrganizationPolicies>>
InMemoryOrganizationPolicyManager::get_policies() {
  co_return policies_;
}

async::Task<void> InMemoryOrganizationPolicyManager::update_policies(
    std::shared_ptr<types::OrganizationPolicies> policies) {
  if (!policies) throw host::TypeError("policies must not be null");
  policies_ = std::move(policies);
  co_return;
}

async::Task<void> InMemoryOrganizationPolicyManager::add_rule(
    std::shared_ptr<types::PolicyRule> rule) {
  if (!rule) throw host::TypeError("rule must not be null");
  Predicate predicate = parse(rule->condition);
  check_action(rule->rule_id, rule->action);
  std::string id = rule->rule_id;
  std::string text = rule->condition;
  rules_.insert_or_assign(std::move(id),
                          Filed{std::move(rule), std::move(text), std::move(predicate)});
  co_return;
}

async::Task<void> InMemoryOrganizationPolicyManager::remove_rule(std::string rule_id) {
  rules_.erase(rule_id);
  co_return;
}

async::Task<bool> InMemoryOrganizationPolicyManager::evaluate(std::string rule_type,
                                                              Value context) {
  co_return decide(rule_type, context);
}

bool InMemoryOrganizationPolicyManager::decide(const std::string& rule_type, const Value& context) {
  std::vector<Filed*> candidates;
  for (auto it = rules_.begin(); it != rules_.end(); ++it) {
    Filed& filed = it.value();
    if (filed.rule->enabled && filed.rule->rule_type == rule_type) candidates.push_back(&filed);
  }
  std::stable_sort(candidates.begin(), candidates.end(), [](const Filed* a, const Filed* b) {
    return a->rule->priority < b->rule->priority;
  });
  for (Filed* filed : candidates) {
    // The rule is the caller's object: a changed condition is compiled anew, once.
    if (filed->rule->condition != filed->compiled_text) {
      filed->predicate = parse(filed->rule->condition);
      filed->compiled_text = filed->rule->condition;
    }
    if (filed->predicate(context)) return !denies(filed->rule->action);
  }
  return true;
}

}  // namespace korvel::organization::policy
