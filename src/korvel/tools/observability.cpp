#include "korvel/tools/observability.hpp"

#include <cstdint>

namespace korvel::tools {

void ToolObservability::record_execution(const ToolRuntimeResult& result) {
  records_.push_back({.call_id = result.call_id,
                      .tool_name = result.tool_name,
                      .success = result.success,
                      .latency_ms = result.latency_ms,
                      .provider = result.provider,
                      .error_code = result.error_code});
}

Value ToolObservability::get_stats(const std::optional<std::string>& tool_name) const {
  const bool filtered = tool_name && !tool_name->empty();
  std::int64_t total = 0;
  std::int64_t success = 0;
  double latency = 0.0;
  for (const auto& record : records_) {
    if (filtered && record.tool_name != *tool_name) continue;
    ++total;
    if (record.success) ++success;
    latency += record.latency_ms;
  }
  return Value{{"total", total},
               {"success", success},
               {"failure", total - success},
               {"avg_latency_ms", total > 0 ? latency / static_cast<double>(total) : 0.0}};
}

}  // namespace korvel::tools
