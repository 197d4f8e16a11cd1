// The contract of a health probe.
//
//   HealthStatus status = co_await probe.check();
#pragma once

#include "korvel/async/task.hpp"
#include "korvel/interfaces/health_status.hpp"

namespace korvel::interfaces::infrastructure {

class HealthCheck {
 public:
  virtual ~HealthCheck() = default;

  // The current health of the probed service.
  virtual async::Task<HealthStatus> check() = 0;
};

}  // namespace korvel::interfaces::infrastructure
