#include "korvel/runtime/evaluation/policies/manager.hpp"

#include "korvel/host/errors.hpp"

namespace korvel::runtime::evaluation::policies {

InMemoryEvaluationPolicyManager::InMemoryEvaluationPolicyManager(PoliciesPtr default_policies)
    : policies_(default_policies ? std::move(default_policies)
                                 : std::make_shared<types::EvaluationPolicies>()) {}

void InMemoryEvaluationPolicyManager::update_policies(PoliciesPtr policies) {
  if (!policies) throw TypeError("policies must not be null");
  policies_ = std::move(policies);
}

bool InMemoryEvaluationPolicyManager::should_evaluate(const std::string& execution_id) const {
  return get_evaluation_count(execution_id) < policies_->max_evaluations;
}

void InMemoryEvaluationPolicyManager::record_evaluation(const std::string& execution_id) {
  counts_.record(execution_id);
}

std::int64_t InMemoryEvaluationPolicyManager::get_evaluation_count(
    const std::string& execution_id) const {
  return counts_.count(execution_id);
}

void InMemoryEvaluationPolicyManager::reset(const std::optional<std::string>& execution_id) {
  counts_.reset(execution_id);
}

}  // namespace korvel::runtime::evaluation::policies
