#include "korvel/runtime/workflow/observability.hpp"

namespace korvel::runtime::workflow {

void WorkflowObservability::record_execution(const WorkflowResult& result) {
  records_.push_back({.workflow_name = result.workflow_name,
                      .status = host::to_string(result.status),
                      .nodes_executed = result.nodes_executed,
                      .nodes_succeeded = result.nodes_succeeded,
                      .nodes_failed = result.nodes_failed,
                      .total_duration_ms = result.total_duration_ms,
                      .cost = result.cost});
}

Value WorkflowObservability::get_stats() const {
  return Value{{"total_executions", static_cast<std::int64_t>(records_.size())}};
}

}  // namespace korvel::runtime::workflow
