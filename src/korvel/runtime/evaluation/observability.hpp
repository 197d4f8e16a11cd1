// Four running counts of one evaluation runtime's evaluations: under way, started, completed and
// failed. No clock, log or export of its own; the holder reads the counts as a small map.
//
//   EvaluationObservability counters;
//   counters.on_evaluation_started("run-1");
//   types::EvaluationResult done{.status = types::EvaluationStatus::COMPLETED};
//   counters.on_evaluation_completed(done);
//   counters.get_metrics();  // {"active_evaluations": 0, "total_evaluations": 1,
//                            //  "success_count": 1, "failed_count": 0}
#pragma once

#include <cstdint>
#include <string>

#include "korvel/host/value.hpp"
#include "korvel/runtime/evaluation/types/models.hpp"

namespace korvel::runtime::evaluation {

class EvaluationObservability {
 public:
  // One more evaluation under way and started; the id is not kept.
  void on_evaluation_started(const std::string& execution_id);
  // One fewer under way (never below 0), and one more success or failure when `result` is
  // COMPLETED or FAILED; other statuses count nothing further.
  void on_evaluation_completed(const types::EvaluationResult& result);
  // One fewer under way (never below 0) for an evaluation its caller gave up on; it counts as
  // neither a success nor a failure.
  void on_evaluation_abandoned(const std::string& execution_id);
  // A new map of the four counts: "active_evaluations", "total_evaluations", "success_count",
  // "failed_count", in that order.
  Value get_metrics() const;
  // Every count back to 0.
  void reset() noexcept;

 private:
  std::int64_t active_ = 0;
  std::int64_t total_ = 0;
  std::int64_t success_ = 0;
  std::int64_t failed_ = 0;
};

}  // namespace korvel::runtime::evaluation
