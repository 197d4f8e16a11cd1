#include "korvel/runtime/evaluation/metrics/metrics.hpp"

#include <array>

namespace korvel::runtime::evaluation::metrics {

std::span<const std::string_view> public_names() {
  static constexpr std::array<std::string_view, 8> names{
      "CostEfficiencyMetric",  "LatencyMetric",          "PrecisionMetric",
      "RecallMetric",          "RetrievalQualityMetric", "SuccessRateMetric",
      "TokenEfficiencyMetric", "ToolEfficiencyMetric",
  };
  return names;
}

}  // namespace korvel::runtime::evaluation::metrics
