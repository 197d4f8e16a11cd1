// What the foundation/health/monitor.hpp example leaves to the reader: the checker of
// checker.hpp's example and an alert.
#pragma once

#include "korvel/foundation/health/checker.hpp"

class DatabaseChecker : public korvel::foundation::health::HealthChecker {
 public:
  std::string name() const override { return "database"; }
  korvel::async::Task<korvel::foundation::health::HealthReport> check() override {
    co_return korvel::foundation::health::HealthReport{};
  }
};
void alert(double overall_score);
