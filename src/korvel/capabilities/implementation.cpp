#include "korvel/capabilities/implementation.hpp"

namespace korvel::capabilities {

void ImplementationEntry::record_usage(bool success, double latency_ms) {
  usage_count += 1;
  const auto total = static_cast<double>(usage_count);
  const double successes = success_rate * (total - 1) + (success ? 1.0 : 0.0);
  success_rate = successes / total;
  avg_latency_ms = avg_latency_ms == 0.0 ? latency_ms : avg_latency_ms * 0.9 + latency_ms * 0.1;
}

}  // namespace korvel::capabilities
