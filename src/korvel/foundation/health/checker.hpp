// A producer of health reports for one named component.
//
// Host code implements checkers and registers them with a `HealthMonitor`, which stores each
// report under the checker's `name()`.
//
//   class DatabaseChecker : public HealthChecker {
//    public:
//     std::string name() const override { return "database"; }
//     async::Task<HealthReport> check() override {
//       co_return HealthReport{.status = co_await ping_database() ? HealthState::HEALTHY
//                                                                 : HealthState::UNHEALTHY};
//     }
//   };
#pragma once

#include <string>

#include "korvel/async/task.hpp"
#include "korvel/foundation/health/report.hpp"

namespace korvel::foundation::health {

class HealthChecker {
 public:
  virtual ~HealthChecker() = default;
  // The key under which the monitor stores this checker's reports.
  virtual std::string name() const = 0;
  // The component's current health; may raise, which ends the monitor's run.
  virtual async::Task<HealthReport> check() = 0;
};

}  // namespace korvel::foundation::health
