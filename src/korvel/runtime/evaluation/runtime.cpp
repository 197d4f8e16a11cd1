#include "korvel/runtime/evaluation/runtime.hpp"

#include <utility>

#include "korvel/host/enum.hpp"
#include "korvel/host/ids.hpp"
#include "korvel/host/internal/given_or_new.hpp"
#include "korvel/runtime/evaluation/evaluators/automatic.hpp"
#include "korvel/runtime/evaluation/evaluators/context_relevance.hpp"
#include "korvel/runtime/evaluation/evaluators/faithfulness.hpp"
#include "korvel/runtime/evaluation/evaluators/goal.hpp"
#include "korvel/runtime/evaluation/evaluators/human_feedback.hpp"
#include "korvel/runtime/evaluation/evaluators/knowledge_quality.hpp"
#include "korvel/runtime/evaluation/evaluators/memory_quality.hpp"
#include "korvel/runtime/evaluation/evaluators/plan.hpp"
#include "korvel/runtime/evaluation/evaluators/response.hpp"
#include "korvel/runtime/evaluation/evaluators/tool_result.hpp"
#include "korvel/runtime/evaluation/evaluators/workflow.hpp"
#include "korvel/runtime/evaluation/history/manager.hpp"
#include "korvel/runtime/evaluation/strategies/rule_based.hpp"

namespace korvel::runtime::evaluation {
namespace {

constexpr const char* DEFAULT_STRATEGY = "rule_based";

using host::internal::given_or_new;

}  // namespace

// Holds one budget place of an admitted evaluation while it runs. Leaving without `finish` (a
// cancelled or destroyed caller) lowers the active count without counting an outcome.
class EvaluationRuntime::RunningEvaluation {
 public:
  RunningEvaluation(EvaluationRuntime& facade, const std::string& execution_id)
      : facade_(facade), execution_id_(execution_id), slot_(facade.running_, execution_id) {}
  RunningEvaluation(const RunningEvaluation&) = delete;
  RunningEvaluation& operator=(const RunningEvaluation&) = delete;
  ~RunningEvaluation() {
    if (!finished_) facade_.observability_.on_evaluation_abandoned(execution_id_);
  }

  // The evaluation came back from the pipeline; its place is freed here, in the same step that
  // records it against the budget.
  void finish() {
    finished_ = true;
    slot_.release();
  }

 private:
  EvaluationRuntime& facade_;
  const std::string& execution_id_;
  host::internal::InFlightCounts::Slot slot_;
  bool finished_ = false;
};

EvaluationRuntime::EvaluationRuntime(EvaluationRuntimeOptions options)
    : evaluation_registry_(given_or_new<registry::InMemoryEvaluationRegistry>(
          std::move(options.evaluation_registry))),
      strategy_registry_(
          given_or_new<registry::InMemoryStrategyRegistry>(std::move(options.strategy_registry))),
      evaluator_registry_(
          given_or_new<registry::InMemoryEvaluatorRegistry>(std::move(options.evaluator_registry))),
      history_(given_or_new<history::InMemoryEvaluationHistoryManager>(
          std::move(options.history_manager))),
      policies_(given_or_new<policies::InMemoryEvaluationPolicyManager>(
          std::move(options.policy_manager))),
      judge_provider_(std::move(options.judge_provider)) {
  register_defaults();
}

EvaluationRuntime::~EvaluationRuntime() = default;

void EvaluationRuntime::register_defaults() {
  strategy_registry_->register_(DEFAULT_STRATEGY,
                                std::make_shared<strategies::RuleBasedStrategy>());
  std::vector<registry::EvaluatorPtr> defaults{
      std::make_shared<evaluators::GoalEvaluator>(),
      std::make_shared<evaluators::ResponseEvaluator>(),
      std::make_shared<evaluators::PlanEvaluator>(),
      std::make_shared<evaluators::WorkflowEvaluator>(),
      std::make_shared<evaluators::ToolResultEvaluator>(),
      std::make_shared<evaluators::MemoryQualityEvaluator>(),
      std::make_shared<evaluators::KnowledgeQualityEvaluator>(),
      std::make_shared<evaluators::HumanFeedbackEvaluator>(),
      std::make_shared<evaluators::AutomaticEvaluator>()};
  if (judge_provider_) {
    defaults.push_back(std::make_shared<evaluators::FaithfulnessEvaluator>(judge_provider_));
    defaults.push_back(std::make_shared<evaluators::ContextRelevanceEvaluator>(judge_provider_));
  }
  for (auto& evaluator : defaults) {
    std::string name = evaluator->name();
    evaluator_registry_->register_(std::move(name), std::move(evaluator));
  }
}

bool EvaluationRuntime::admits(const std::string& execution_id) const {
  return policies_->should_evaluate(execution_id) &&
         policies_->get_evaluation_count(execution_id) + running_.count(execution_id) <
             policies_->get_policies()->max_evaluations;
}

strategies::StrategyPtr EvaluationRuntime::strategy_for(
    const std::optional<std::string>& name) const {
  if (name && !name->empty() && strategy_registry_->has(*name)) {
    return strategy_registry_->get(*name);
  }
  return strategy_registry_->get(DEFAULT_STRATEGY);
}

async::Task<types::EvaluationResultPtr> EvaluationRuntime::evaluate(
    types::EvaluationRequest request) {
  if (!admits(request.execution_id)) {
    co_return std::make_shared<types::EvaluationResult>(
        types::EvaluationResult{.execution_id = request.execution_id,
                                .evaluation_type = request.evaluation_type,
                                .status = types::EvaluationStatus::CANCELLED});
  }
  const std::string execution_id = request.execution_id;
  observability_.on_evaluation_started(execution_id);
  RunningEvaluation running(*this, execution_id);
  const strategies::EvaluatorList evaluators = evaluator_registry_->all();
  strategies::StrategyPtr strategy = strategy_for(request.strategy);
  types::EvaluationResultPtr result =
      co_await pipeline_.execute(std::move(request), std::move(strategy), evaluators);
  // From here to the return nothing waits, so no other evaluation sees a half-filed result.
  running.finish();
  result->evaluation_id = host::uuid4();
  policies_->record_evaluation(execution_id);
  evaluation_registry_->register_(result->evaluation_id, result);
  history_->store(result);
  observability_.on_evaluation_completed(*result);
  co_return result;
}

async::Generator<types::EvaluationChunk> EvaluationRuntime::evaluate_stream(
    types::EvaluationRequest request) {
  const types::EvaluationResultPtr result = co_await evaluate(std::move(request));
  co_yield types::EvaluationChunk{.event_type = "evaluation.completed",
                                  .evaluation_id = result->evaluation_id,
                                  .status = result->status};
}

types::EvaluationResultPtr EvaluationRuntime::get_evaluation(
    const std::string& evaluation_id) const {
  return evaluation_registry_->get(evaluation_id);
}

std::vector<types::EvaluationResultPtr> EvaluationRuntime::do_list_evaluations(
    const interfaces::ListEvaluationsOptions& options) const {
  if (!options.execution_id) return evaluation_registry_->all();
  std::optional<types::EvaluationType> type;
  if (options.evaluation_type && !options.evaluation_type->empty()) {
    type = host::parse<types::EvaluationType>(*options.evaluation_type);
  }
  return history_->list_by_execution(*options.execution_id, type, options.limit);
}

Value EvaluationRuntime::get_observability_metrics() const { return observability_.get_metrics(); }

async::Task<bool> EvaluationRuntime::health_check() const { co_return true; }

}  // namespace korvel::runtime::evaluation
