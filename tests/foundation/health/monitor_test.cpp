#include "korvel/foundation/health/monitor.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/host/errors.hpp"

namespace korvel::foundation::health {
namespace {

// Reports the given state and score under its name, or raises.
class FixedChecker : public HealthChecker {
 public:
  FixedChecker(std::string name, HealthState state, double score = 1.0, bool raises = false)
      : name_(std::move(name)), state_(state), score_(score), raises_(raises) {}

  int runs = 0;
  std::string name() const override { return name_; }
  async::Task<HealthReport> check() override {
    ++runs;
    if (raises_) throw RuntimeError(name_ + " check failed");
    co_return HealthReport{.status = state_, .health_score = score_, .component_name = "other"};
  }

 private:
  std::string name_;
  HealthState state_;
  double score_;
  bool raises_;
};

TEST(HealthMonitor, DerivesOverallStateAndScore) {
  using S = HealthState;
  struct Case {
    std::vector<S> states;
    S overall;
  };
  const std::vector<Case> cases = {
      {{}, S::UNKNOWN},
      {{S::HEALTHY, S::HEALTHY}, S::HEALTHY},
      {{S::HEALTHY, S::UNKNOWN}, S::UNKNOWN},
      {{S::HEALTHY, S::DEGRADED}, S::DEGRADED},
      {{S::DEGRADED, S::UNHEALTHY, S::UNKNOWN}, S::UNHEALTHY},
      {{S::UNKNOWN, S::DEGRADED}, S::DEGRADED},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    HealthMonitor monitor;
    for (std::size_t n = 0; n < cases[i].states.size(); ++n) {
      monitor.register_(
          std::make_shared<FixedChecker>("c" + std::to_string(n), cases[i].states[n]));
    }
    async::run(monitor.check_all());
    EXPECT_EQ(monitor.get_overall_status(), cases[i].overall);
  }
  HealthMonitor scored;
  EXPECT_EQ(scored.get_overall_score(), 0.0);
  scored.register_(std::make_shared<FixedChecker>("a", S::HEALTHY, 1.0));
  scored.register_(std::make_shared<FixedChecker>("b", S::HEALTHY, 0.5));
  async::run(scored.check_all());
  EXPECT_EQ(scored.get_overall_score(), 0.75);
}

TEST(HealthMonitor, StoresReportsUnderCheckerNames) {
  HealthMonitor monitor;
  auto twice = std::make_shared<FixedChecker>("db", HealthState::DEGRADED);
  monitor.register_(twice);
  monitor.register_(std::make_shared<FixedChecker>("db", HealthState::HEALTHY));
  monitor.register_(twice);
  async::run(monitor.check_all());
  EXPECT_EQ(twice->runs, 2);
  EXPECT_EQ(monitor.reports().size(), 1u);
  EXPECT_EQ(monitor.get_report("db")->status, HealthState::DEGRADED);
  EXPECT_EQ(monitor.get_report("other"), nullptr);  // the report's own name plays no part
}

TEST(HealthMonitor, ARaisingCheckerEndsTheRun) {
  HealthMonitor monitor;
  auto first = std::make_shared<FixedChecker>("first", HealthState::HEALTHY);
  auto broken = std::make_shared<FixedChecker>("broken", HealthState::HEALTHY, 1.0, true);
  auto third = std::make_shared<FixedChecker>("third", HealthState::DEGRADED);
  monitor.register_(third);
  async::run(monitor.check_all());
  HealthMonitor later({first, broken, third}, monitor.reports());
  EXPECT_THROW(async::run(later.check_all()), RuntimeError);
  EXPECT_EQ(first->runs, 1);
  EXPECT_EQ(third->runs, 1);  // from the earlier run only
  EXPECT_EQ(later.reports().keys(), (std::vector<std::string>{"third", "first"}));
}

TEST(HealthMonitor, RefusesANullChecker) {
  auto fine = std::make_shared<FixedChecker>("fine", HealthState::HEALTHY);
  EXPECT_THROW(HealthMonitor({fine, nullptr}), TypeError);
  HealthMonitor monitor({fine});
  EXPECT_THROW(monitor.register_(nullptr), TypeError);
  async::run(monitor.check_all());
  EXPECT_EQ(monitor.checkers().size(), 1u);
  EXPECT_EQ(fine->runs, 1);
}

}  // namespace
}  // namespace korvel::foundation::health
