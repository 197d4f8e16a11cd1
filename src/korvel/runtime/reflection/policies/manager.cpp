#include "korvel/runtime/reflection/policies/manager.hpp"

#include <utility>

#include "korvel/host/not_null.hpp"

namespace korvel::runtime::reflection::policies {

InMemoryReflectionPolicyManager::InMemoryReflectionPolicyManager(
    std::shared_ptr<types::ReflectionPolicies> default_policies)
    : policies_(default_policies ? std::move(default_policies)
                                 : std::make_shared<types::ReflectionPolicies>()) {}

void InMemoryReflectionPolicyManager::update_policies(
    std::shared_ptr<types::ReflectionPolicies> policies) {
  policies_ = host::not_null(std::move(policies), "policies");
}

bool InMemoryReflectionPolicyManager::should_reflect(const std::string& execution_id,
                                                     types::ReflectionType reflection_type) const {
  const types::ReflectionPolicies& policies = *policies_;
  if (get_reflection_count(execution_id) >= policies.max_reflections) return false;
  for (const types::TriggerRule& rule : policies.trigger_rules) {
    if (rule.enabled && rule.reflection_type == reflection_type) return true;
  }
  return policies.trigger_rules.empty();
}

void InMemoryReflectionPolicyManager::record_reflection(const std::string& execution_id) {
  counts_.record(execution_id);
}

std::int64_t InMemoryReflectionPolicyManager::get_reflection_count(
    const std::string& execution_id) const {
  return counts_.count(execution_id);
}

void InMemoryReflectionPolicyManager::reset(const std::optional<std::string>& execution_id) {
  counts_.reset(execution_id);
}

}  // namespace korvel::runtime::reflection::policies
