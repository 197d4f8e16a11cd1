#include "korvel/swarm/policy/in_memory.hpp"

#include <algorithm>
#include <utility>

#include "korvel/host/errors.hpp"
#include "korvel/organization/policy/actions.hpp"
#include "korvel/swarm/buckets.hpp"
#include "korvel/swarm/policy/text_fields.hpp"

namespace korvel::swarm::policy {

using interfaces::PolicyRulePtr;
using interfaces::Tenant;

namespace {

// The rule's condition, its type's text fields read as text.
organization::policy::Predicate compiled(const types::PolicyRule& rule) {
  return organization::policy::parse(rule.condition, text_fields(rule.rule_type));
}

}  // namespace

std::vector<std::string> InMemoryPolicyManager::namespaces() const {
  std::vector<std::string> names;
  for (const auto& [name, rules] : rules_) {
    if (!rules.empty()) names.push_back(name);
  }
  return names;
}

bool InMemoryPolicyManager::decide(const std::string& rule_type, const Value& context,
                                   const Tenant& tenant) {
  Rules empty;
  Rules& rules = read_bucket(rules_, tenant, empty);
  std::vector<Filed*> candidates;
  for (auto it = rules.begin(); it != rules.end(); ++it) {
    Filed& filed = it.value();
    if (filed.rule->enabled && filed.rule->rule_type == rule_type) candidates.push_back(&filed);
  }
  std::stable_sort(candidates.begin(), candidates.end(), [](const Filed* a, const Filed* b) {
    return a->rule->priority < b->rule->priority;
  });
  for (Filed* filed : candidates) {
    // The rule is the caller's object: a changed condition or type is compiled anew, once.
    if (filed->rule->condition != filed->compiled_text ||
        filed->rule->rule_type != filed->compiled_type) {
      filed->predicate = compiled(*filed->rule);
      filed->compiled_text = filed->rule->condition;
      filed->compiled_type = filed->rule->rule_type;
    }
    if (filed->predicate(context)) return !organization::policy::denies(filed->rule->action);
  }
  return true;
}

async::Task<std::vector<PolicyRulePtr>> InMemoryPolicyManager::do_get_policies(Tenant tenant) {
  Rules empty;
  std::vector<PolicyRulePtr> out;
  for (const auto& [id, filed] : read_bucket(rules_, tenant, empty)) out.push_back(filed.rule);
  co_return out;
}

async::Task<bool> InMemoryPolicyManager::do_evaluate(std::string rule_type, Value context,
                                                     Tenant tenant) {
  co_return decide(rule_type, context, tenant);
}

async::Task<void> InMemoryPolicyManager::do_add_rule(PolicyRulePtr rule, Tenant tenant) {
  if (!rule) throw host::TypeError("rule must not be null");
  organization::policy::Predicate predicate = compiled(*rule);
  organization::policy::check_action(rule->rule_id, rule->action);
  std::string name = resolve_tenant(tenant);
  Rules& rules = rules_[name];
  std::string id = rule->rule_id;
  std::string text = rule->condition;
  std::string type = rule->rule_type;
  Filed filed{std::move(rule), std::move(text), std::move(type), std::move(predicate)};
  if (Filed* existing = rules.get(id)) {
    *existing = std::move(filed);
  } else {
    rules.try_emplace(std::move(id), std::move(filed));
  }
  co_return;
}

async::Task<void> InMemoryPolicyManager::do_remove_rule(std::string rule_id, Tenant tenant) {
  Rules empty;
  read_bucket(rules_, tenant, empty).erase(rule_id);
  co_return;
}

}  // namespace korvel::swarm::policy
