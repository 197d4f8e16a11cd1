// The per-execution evaluation budget: one shared `EvaluationPolicies` record and a count of the
// evaluations recorded per execution id. Asking and recording are separate calls: a check
// reserves nothing, and a count rises only through `record_evaluation`.
//
//   InMemoryEvaluationPolicyManager budget;  // max_evaluations 10
//   if (budget.should_evaluate("run-1")) {
//     // ... evaluate run-1 ...
//     budget.record_evaluation("run-1");
//   }
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "korvel/runtime/evaluation/types/models.hpp"
#include "korvel/runtime/execution_counts.hpp"

namespace korvel::runtime::evaluation::policies {

using PoliciesPtr = std::shared_ptr<types::EvaluationPolicies>;

class InMemoryEvaluationPolicyManager {
 public:
  // Holds `default_policies` itself, so a change its other holders make applies at the next
  // check; without one, a default record of this manager's own.
  explicit InMemoryEvaluationPolicyManager(PoliciesPtr default_policies = nullptr);

  // The held record itself.
  const PoliciesPtr& get_policies() const noexcept { return policies_; }
  // Holds `policies` from now on; the counts stay. Raises TypeError for a null record.
  void update_policies(PoliciesPtr policies);

  // Whether `execution_id` has fewer recorded evaluations than `max_evaluations`.
  bool should_evaluate(const std::string& execution_id) const;
  // Counts one more evaluation of `execution_id`; never compared against the limit.
  void record_evaluation(const std::string& execution_id);
  // The evaluations recorded for `execution_id`; 0 when none.
  std::int64_t get_evaluation_count(const std::string& execution_id) const;
  // Forgets the count of `execution_id` (an unknown id is passed over), or every count.
  void reset(const std::optional<std::string>& execution_id = std::nullopt);

 private:
  PoliciesPtr policies_;
  execution::ExecutionCounts counts_;
};

}  // namespace korvel::runtime::evaluation::policies
