#include "korvel/runtime/budget.hpp"

namespace korvel::runtime {

bool ExecutionBudget::can_afford(std::int64_t tokens, double cost) const {
  if (tokens_used + tokens > max_tokens) return false;
  return cost_incurred + cost <= max_cost;
}

bool ExecutionBudget::is_exceeded() const {
  return tokens_used >= max_tokens || cost_incurred >= max_cost || time_elapsed_ms >= max_time_ms ||
         retries_used >= max_retries;
}

void ExecutionBudget::consume(std::int64_t tokens, double cost) {
  tokens_used += tokens;
  cost_incurred += cost;
}

bool ExecutionBudget::record_retry() {
  retries_used += 1;
  return retries_used < max_retries;
}

Value ExecutionBudget::snapshot() const {
  return {{"tokens_used", tokens_used},     {"tokens_max", max_tokens},
          {"cost_incurred", cost_incurred}, {"cost_max", max_cost},
          {"time_ms", time_elapsed_ms},     {"time_max", max_time_ms},
          {"retries_used", retries_used},   {"retries_max", max_retries}};
}

}  // namespace korvel::runtime
