// Runs registered health checkers and derives an overall state and score.
//
// The monitor stores the latest report of each checker name (in the order names were first
// stored) and never forgets one. The overall state is UNKNOWN with no report, HEALTHY when all
// are healthy, else UNHEALTHY if any is, else DEGRADED if any is, else UNKNOWN; the overall score
// is the mean score, 0.0 with no report.
//
//   HealthMonitor monitor;
//   monitor.register_(std::make_shared<DatabaseChecker>());
//   co_await monitor.check_all();
//   if (monitor.get_overall_status() != HealthState::HEALTHY) alert(monitor.get_overall_score());
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/foundation/health/checker.hpp"
#include "korvel/foundation/health/report.hpp"
#include "korvel/host/ordered_map.hpp"

namespace korvel::foundation::health {

class HealthMonitor {
 public:
  using ReportMap = OrderedMap<std::string, HealthReport>;

  explicit HealthMonitor(std::vector<std::shared_ptr<HealthChecker>> checkers = {},
                         ReportMap reports = {});

  // Appends `checker`; duplicates and shared names are allowed (each runs, the last report of a
  // name wins). Raises TypeError for a null checker, as the constructor does.
  void register_(std::shared_ptr<HealthChecker> checker);
  const std::vector<std::shared_ptr<HealthChecker>>& checkers() const noexcept { return checkers_; }

  // Awaits every checker in registration order, one after another, storing each report under
  // the checker's name as it arrives. A raising checker ends the run with its error: reports
  // stored before stay, later checkers do not run.
  async::Task<void> check_all();
  // The stored reports, live: later runs show through.
  const ReportMap& reports() const noexcept { return reports_; }
  ReportMap& reports() noexcept { return reports_; }
  // The report stored under `name`, or nullptr; never runs a checker.
  HealthReport* get_report(const std::string& name);

  HealthState get_overall_status() const;
  double get_overall_score() const;

 private:
  std::vector<std::shared_ptr<HealthChecker>> checkers_;
  ReportMap reports_;
};

}  // namespace korvel::foundation::health
