// In-memory execution statistics for host code: record each `ToolRuntimeResult` and read how
// many runs there were, how many succeeded or failed, and their mean latency, for all tools or
// one. The log only grows; nothing feeds it automatically.
//
//   ToolObservability stats;
//   stats.record_execution(result);
//   stats.get_stats("calculator");   // {"total": 1, "success": 1, "failure": 0, ...}
#pragma once

#include <boost/describe.hpp>

#include <optional>
#include <string>
#include <vector>

#include "korvel/host/value.hpp"
#include "korvel/tools/contracts.hpp"

namespace korvel::tools {

struct ToolExecutionRecord {
  std::string call_id{};
  std::string tool_name{};
  bool success = false;
  double latency_ms = 0.0;
  std::string provider{};
  std::optional<std::string> error_code{};

  bool operator==(const ToolExecutionRecord&) const = default;
};
BOOST_DESCRIBE_STRUCT(ToolExecutionRecord, (),
                      (call_id, tool_name, success, latency_ms, provider, error_code))

class ToolObservability {
 public:
  // Appends one record copied from `result`.
  void record_execution(const ToolRuntimeResult& result);
  // The log itself, in recording order.
  std::vector<ToolExecutionRecord>& executions() { return records_; }
  // {"total", "success", "failure", "avg_latency_ms"} over every record, or over those of
  // `tool_name` (exact) when it is a non-empty text.
  Value get_stats(const std::optional<std::string>& tool_name = std::nullopt) const;

 private:
  std::vector<ToolExecutionRecord> records_;
};

}  // namespace korvel::tools
