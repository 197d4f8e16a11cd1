// The host's entry point for scoring one execution. Each `evaluate` passes the execution's budget
// (ten evaluations by default), picks a strategy by name ("rule_based" when none or an unknown
// one is named), runs the evaluation pipeline over every registered evaluator, gives the result a
// fresh id and files it where `get_evaluation` and `list_evaluations` find it again. A spent
// budget answers a CANCELLED result with an empty id that is filed nowhere and counted nowhere.
// Four counters (active, total, success, failed) are read with `get_observability_metrics`.
//
// Collaborators given in the options are shared with the caller (null: a default of the
// facade's own). Construction registers the "rule_based" strategy and the nine heuristic
// evaluators, plus the faithfulness and context-relevance judges when a judge provider is given,
// replacing entries of those names in place.
//
//   EvaluationRuntime evaluation;
//   types::EvaluationResultPtr result = co_await evaluation.evaluate(
//       {.execution_id = "run-1",
//        .execution_result = {.output = {{"response", "Paris"}}},
//        .evaluation_type = types::EvaluationType::RESPONSE});
//   evaluation.get_evaluation(result->evaluation_id);  // that very result
//   evaluation.list_evaluations({.execution_id = "run-1", .evaluation_type = "response"});
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "korvel/async/generator.hpp"
#include "korvel/async/task.hpp"
#include "korvel/host/internal/in_flight_counts.hpp"
#include "korvel/host/value.hpp"
#include "korvel/providers/base.hpp"
#include "korvel/runtime/evaluation/confidence/assessor.hpp"
#include "korvel/runtime/evaluation/history/storage.hpp"
#include "korvel/runtime/evaluation/interfaces/runtime.hpp"
#include "korvel/runtime/evaluation/observability.hpp"
#include "korvel/runtime/evaluation/pipeline/pipeline.hpp"
#include "korvel/runtime/evaluation/policies/manager.hpp"
#include "korvel/runtime/evaluation/recommendation/generator.hpp"
#include "korvel/runtime/evaluation/registry/evaluation_registry.hpp"
#include "korvel/runtime/evaluation/registry/evaluator_registry.hpp"
#include "korvel/runtime/evaluation/registry/strategy_registry.hpp"
#include "korvel/runtime/evaluation/report/generator.hpp"

namespace korvel::runtime::evaluation {

// The collaborators of an `EvaluationRuntime`; each null one is built by the facade itself.
struct EvaluationRuntimeOptions {
  std::shared_ptr<registry::InMemoryEvaluationRegistry> evaluation_registry{};
  std::shared_ptr<registry::InMemoryStrategyRegistry> strategy_registry{};
  std::shared_ptr<registry::InMemoryEvaluatorRegistry> evaluator_registry{};
  std::shared_ptr<history::EvaluationHistoryStorage> history_manager{};
  std::shared_ptr<policies::InMemoryEvaluationPolicyManager> policy_manager{};
  // The model the two judge evaluators ask; without one no judge is registered.
  std::shared_ptr<providers::LLMProvider> judge_provider{};
};

class EvaluationRuntime : public interfaces::EvaluationRuntimeInterface {
 public:
  // Takes or builds each collaborator and registers the defaults; waits for nothing.
  explicit EvaluationRuntime(EvaluationRuntimeOptions options = {});
  ~EvaluationRuntime() override;
  EvaluationRuntime(const EvaluationRuntime&) = delete;
  EvaluationRuntime& operator=(const EvaluationRuntime&) = delete;

  // The result of evaluating `request`, the very record the registry and the history now hold.
  // Admitted only while the execution's recorded evaluations plus those of it still running stay
  // below the budget; otherwise a new CANCELLED result with an empty id, filed and counted
  // nowhere. A caller that cancels it while it runs frees its budget place and lowers the active
  // count without counting a success or failure; nothing is filed then.
  async::Task<types::EvaluationResultPtr> evaluate(types::EvaluationRequest request) override;

  // One "evaluation.completed" chunk carrying the id and status of `evaluate(request)`, which
  // runs on the first `next()` (a stream never read evaluates nothing).
  async::Generator<types::EvaluationChunk> evaluate_stream(
      types::EvaluationRequest request) override;

  // The result filed under `evaluation_id`; null when none.
  types::EvaluationResultPtr get_evaluation(const std::string& evaluation_id) const override;

  // {"active_evaluations", "total_evaluations", "success_count", "failed_count"}, a new map.
  Value get_observability_metrics() const;

  // Always true.
  async::Task<bool> health_check() const;

 protected:
  // Without `execution_id`: every filed result in filing order, type and limit unapplied. With
  // one: that execution's results from the history, of `evaluation_type` when it is non-empty
  // (ValueError for text that names no evaluation type), cut to `limit`.
  std::vector<types::EvaluationResultPtr> do_list_evaluations(
      const interfaces::ListEvaluationsOptions& options) const override;

 private:
  class RunningEvaluation;

  void register_defaults();
  bool admits(const std::string& execution_id) const;
  strategies::StrategyPtr strategy_for(const std::optional<std::string>& name) const;

  std::shared_ptr<registry::InMemoryEvaluationRegistry> evaluation_registry_;
  std::shared_ptr<registry::InMemoryStrategyRegistry> strategy_registry_;
  std::shared_ptr<registry::InMemoryEvaluatorRegistry> evaluator_registry_;
  std::shared_ptr<history::EvaluationHistoryStorage> history_;
  std::shared_ptr<policies::InMemoryEvaluationPolicyManager> policies_;
  std::shared_ptr<providers::LLMProvider> judge_provider_;
  pipeline::EvaluationPipeline pipeline_;
  // Kept for the facade's lifetime; no operation of the facade calls them.
  [[maybe_unused]] confidence::InMemoryConfidenceAssessor confidence_assessor_;
  [[maybe_unused]] recommendation::InMemoryRecommendationGenerator recommendation_generator_;
  [[maybe_unused]] report::InMemoryReportGenerator report_generator_;
  EvaluationObservability observability_;
  // Admitted evaluations still in the pipeline, per execution id; the budget counts them.
  host::internal::InFlightCounts running_;
};

}  // namespace korvel::runtime::evaluation
