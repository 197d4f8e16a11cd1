// Per-process statistics of finished workflow runs, fed by the host with the results it gets.
//
//   korvel::runtime::workflow::WorkflowObservability stats;
//   stats.record_execution(korvel::runtime::workflow::WorkflowResult{.workflow_name = "etl"});
//   korvel::Value figures = stats.get_stats();  // {"total_executions": 1}
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "korvel/runtime/workflow/contracts.hpp"

namespace korvel::runtime::workflow {

// The compact form of one result; every field is required.
struct WorkflowExecutionRecord {
  std::string workflow_name{};
  std::string status{};  // the status text: "completed", "failed", ...
  std::int64_t nodes_executed = 0;
  std::int64_t nodes_succeeded = 0;
  std::int64_t nodes_failed = 0;
  double total_duration_ms = 0.0;
  double cost = 0.0;
  bool operator==(const WorkflowExecutionRecord&) const = default;
};
BOOST_DESCRIBE_STRUCT(WorkflowExecutionRecord, (),
                      (workflow_name, status, nodes_executed, nodes_succeeded, nodes_failed,
                       total_duration_ms, cost))

// Keeps one record per result in arrival order, without bound. Not thread-safe.
class WorkflowObservability {
 public:
  void record_execution(const WorkflowResult& result);
  // The records themselves, not a copy.
  const std::vector<WorkflowExecutionRecord>& executions() const { return records_; }
  // {"total_executions": <count>}.
  Value get_stats() const;

 private:
  std::vector<WorkflowExecutionRecord> records_;
};

}  // namespace korvel::runtime::workflow
