#include "korvel/runtime/planning/observability.hpp"

namespace korvel::runtime::planning {

void PlanningObservability::record_planning(const PlanningResult& result) {
  records_.push_back({.goal_description = result.goal.description,
                      .status = host::to_string(result.status),
                      .plans_generated = result.metrics.plans_generated,
                      .total_time_ms = result.metrics.total_time_ms});
}

Value PlanningObservability::get_stats() const {
  const auto total = static_cast<std::int64_t>(records_.size());
  double sum = 0.0;
  for (const PlanningRecord& record : records_) sum += record.total_time_ms;
  const double average = total > 0 ? sum / static_cast<double>(total) : 0.0;
  return Value{{"total_plannings", total}, {"avg_time_ms", average}};
}

}  // namespace korvel::runtime::planning
