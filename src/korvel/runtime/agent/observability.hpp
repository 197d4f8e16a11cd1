// `AgentObservability`: in-memory statistics of the agent runs that host code hands it.
//
//   AgentObservability stats;
//   stats.record_execution(result);
//   stats.executions().back().tool_calls_count;   // result.calls.size()
//   stats.get_stats()["total_executions"];        // 1
//
// Nothing in the library records here; the list grows without bound for the object's lifetime.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "korvel/host/record.hpp"
#include "korvel/host/value.hpp"
#include "korvel/runtime/agent/contracts.hpp"

namespace korvel::runtime::agent {

// The summary of one recorded run; `status` is the status text.
struct AgentExecutionRecord {
  std::string agent_name{};
  std::string agent_type{};
  std::string status{};
  std::int64_t iterations = 0;
  std::int64_t tool_calls_count = 0;
  double cost = 0.0;

  bool operator==(const AgentExecutionRecord&) const = default;
};
BOOST_DESCRIBE_STRUCT(AgentExecutionRecord, (),
                      (agent_name, agent_type, status, iterations, tool_calls_count, cost))

class AgentObservability {
 public:
  // The records in recording order.
  const std::vector<AgentExecutionRecord>& executions() const { return records_; }
  // Appends the summary of `result`; `tool_calls_count` counts `result.calls`.
  void record_execution(const AgentResult& result);
  // {"total_executions": number of records}.
  Value get_stats() const;

 private:
  std::vector<AgentExecutionRecord> records_{};
};

}  // namespace korvel::runtime::agent
