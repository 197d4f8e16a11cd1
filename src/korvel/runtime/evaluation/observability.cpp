#include "korvel/runtime/evaluation/observability.hpp"

#include <algorithm>

namespace korvel::runtime::evaluation {

void EvaluationObservability::on_evaluation_started(const std::string& /*execution_id*/) {
  ++active_;
  ++total_;
}

void EvaluationObservability::on_evaluation_completed(const types::EvaluationResult& result) {
  active_ = std::max<std::int64_t>(0, active_ - 1);
  if (result.status == types::EvaluationStatus::COMPLETED) {
    ++success_;
  } else if (result.status == types::EvaluationStatus::FAILED) {
    ++failed_;
  }
}

void EvaluationObservability::on_evaluation_abandoned(const std::string& /*execution_id*/) {
  active_ = std::max<std::int64_t>(0, active_ - 1);
}

Value EvaluationObservability::get_metrics() const {
  return Value{{"active_evaluations", active_},
               {"total_evaluations", total_},
               {"success_count", success_},
               {"failed_count", failed_}};
}

void EvaluationObservability::reset() noexcept {
  active_ = 0;
  total_ = 0;
  success_ = 0;
  failed_ = 0;
}

}  // namespace korvel::runtime::evaluation
