#include "korvel/runtime/agent/observability.hpp"

#include "korvel/host/enum.hpp"

namespace korvel::runtime::agent {

void AgentObservability::record_execution(const AgentResult& result) {
  records_.push_back({.agent_name = result.name,
                      .agent_type = result.type,
                      .status = std::string(host::to_string(result.status)),
                      .iterations = result.iterations,
                      .tool_calls_count = static_cast<std::int64_t>(result.calls.size()),
                      .cost = result.cost});
}

Value AgentObservability::get_stats() const { return Value{{"total_executions", records_.size()}}; }

}  // namespace korvel::runtime::agent
