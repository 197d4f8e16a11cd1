#include "korvel/foundation/health/report.hpp"

#include <algorithm>

#include "korvel/host/enum.hpp"
#include "korvel/host/record.hpp"

namespace korvel::foundation::health {

void HealthReport::record_success() {
  consecutive_failures = 0;
  ++total_successes;
  health_score = std::min(1.0, health_score + 0.1);
  status = HealthState::HEALTHY;
  timestamp = host::now_utc();
}

void HealthReport::record_failure(std::optional<std::string> failure_message,
                                  std::exception_ptr failure_error) {
  ++consecutive_failures;
  ++total_failures;
  health_score = std::max(0.0, health_score - 0.2);
  message = std::move(failure_message);
  error = std::move(failure_error);
  timestamp = host::now_utc();
  if (consecutive_failures >= 3) {
    status = HealthState::UNHEALTHY;
  } else if (consecutive_failures >= 1) {
    status = HealthState::DEGRADED;
  }
}

bool HealthReport::operator==(const HealthReport& other) const {
  return status == other.status && health_score == other.health_score &&
         component_name == other.component_name && dependencies == other.dependencies &&
         latency_ms == other.latency_ms && consecutive_failures == other.consecutive_failures &&
         total_successes == other.total_successes && total_failures == other.total_failures &&
         host::value_equal(metadata, other.metadata) && message == other.message &&
         error == other.error && timestamp == other.timestamp;
}

Value HealthReport::to_dict() const {
  return Value{{"status", to_string(status)},
               {"health_score", health_score},
               {"component_name", component_name},
               {"dependencies", host::to_value(dependencies)},
               {"latency_ms", latency_ms},
               {"consecutive_failures", consecutive_failures},
               {"total_successes", total_successes},
               {"total_failures", total_failures},
               {"metadata", metadata},
               {"message", host::to_value(message)},
               {"timestamp", timestamp.isoformat()}};
}

}  // namespace korvel::foundation::health
