// A log of finished plannings, fed by the host with the results it gets, and two figures over
// it: how many plannings were recorded and their average time.
//
//   korvel::runtime::planning::PlanningObservability log;
//   log.record_planning({.goal = {.description = "ship it"},
//                        .status = korvel::runtime::planning::PlanningStatus::COMPLETED,
//                        .metrics = {.total_time_ms = 2.0, .plans_generated = 1}});
//   korvel::Value stats = log.get_stats();  // {"total_plannings": 1, "avg_time_ms": 2.0}
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "korvel/runtime/planning/contracts.hpp"

namespace korvel::runtime::planning {

// The compact form of one planning result; every field is required.
struct PlanningRecord {
  std::string goal_description{};
  std::string status{};  // the status text: "completed", "failed", ...
  std::int64_t plans_generated = 0;
  double total_time_ms = 0.0;
  bool operator==(const PlanningRecord&) const = default;
};
BOOST_DESCRIBE_STRUCT(PlanningRecord, (),
                      (goal_description, status, plans_generated, total_time_ms))

// Keeps one record per result in arrival order, without bound; failed plannings count like
// completed ones. Not thread-safe.
class PlanningObservability {
 public:
  // The records themselves, not a copy: later records show through a reference taken earlier.
  const std::vector<PlanningRecord>& plannings() const { return records_; }
  void record_planning(const PlanningResult& result);
  // {"total_plannings": <count>, "avg_time_ms": <mean total_time_ms, 0.0 when empty>}.
  Value get_stats() const;

 private:
  std::vector<PlanningRecord> records_;
};

}  // namespace korvel::runtime::planning
