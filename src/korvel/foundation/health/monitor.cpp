#include "korvel/foundation/health/monitor.hpp"

#include <algorithm>

#include "korvel/host/errors.hpp"

namespace korvel::foundation::health {

namespace {

void require_checker(const std::shared_ptr<HealthChecker>& checker) {
  if (!checker) throw TypeError("checker must not be null");
}

}  // namespace

HealthMonitor::HealthMonitor(std::vector<std::shared_ptr<HealthChecker>> checkers,
                             ReportMap reports)
    : checkers_(std::move(checkers)), reports_(std::move(reports)) {
  std::for_each(checkers_.begin(), checkers_.end(), require_checker);
}

void HealthMonitor::register_(std::shared_ptr<HealthChecker> checker) {
  require_checker(checker);
  checkers_.push_back(std::move(checker));
}

async::Task<void> HealthMonitor::check_all() {
  // By index: a checker registered while an earlier one is awaited still runs in this pass.
  for (std::size_t i = 0; i < checkers_.size(); ++i) {
    auto checker = checkers_[i];
    HealthReport report = co_await checker->check();
    reports_.insert_or_assign(checker->name(), std::move(report));
  }
}

HealthReport* HealthMonitor::get_report(const std::string& name) { return reports_.get(name); }

HealthState HealthMonitor::get_overall_status() const {
  if (reports_.empty()) return HealthState::UNKNOWN;
  auto any = [this](HealthState state) {
    return std::any_of(reports_.begin(), reports_.end(),
                       [state](const auto& entry) { return entry.second.status == state; });
  };
  const bool all_healthy = std::all_of(reports_.begin(), reports_.end(), [](const auto& entry) {
    return entry.second.status == HealthState::HEALTHY;
  });
  if (all_healthy) return HealthState::HEALTHY;
  if (any(HealthState::UNHEALTHY)) return HealthState::UNHEALTHY;
  if (any(HealthState::DEGRADED)) return HealthState::DEGRADED;
  return HealthState::UNKNOWN;
}

double HealthMonitor::get_overall_score() const {
  if (reports_.empty()) return 0.0;
  double total = 0.0;
  for (const auto& [name, report] : reports_) total += report.health_score;
  return total / static_cast<double>(reports_.size());
}

}  // namespace korvel::foundation::health
