#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/handle.hpp"
#include "korvel/async/run.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/providers/openai_compat.hpp"
#include "korvel/runtime/evaluation/evaluators/automatic.hpp"
#include "korvel/runtime/evaluation/runtime.hpp"
#include "korvel/runtime/evaluation/strategies/rule_based.hpp"
#include "peers/chat_completions_peer.hpp"
#include "support/own_cancellation.hpp"

namespace korvel::runtime::evaluation {
namespace {

using registry::InMemoryEvaluatorRegistry;
using registry::InMemoryStrategyRegistry;
using strategies::EvaluatorList;
using test_support::peers::ChatCompletionsPeer;
using types::EvaluationContext;
using types::EvaluationRequest;
using types::EvaluationResultPtr;
using types::EvaluationScore;
using types::EvaluationStatus;
using types::EvaluationType;

// How a scripted strategy ends: with its score, raising an error, or raising the CancelledError
// of a worker it stopped itself.
enum class Ending { answers, raises, stops_own_worker };

// A strategy of the caller's: one "scripted" score after an optional sleep on the loop, or a
// failure.
class ScriptedStrategy : public strategies::EvaluationStrategy {
 public:
  explicit ScriptedStrategy(double sleep_ms = 0.0, Ending ending = Ending::answers)
      : sleep_ms_(sleep_ms), ending_(ending) {}
  std::string name() const override { return "scripted"; }
  std::vector<EvaluationType> supported_types() const override {
    return strategies::every_evaluation_type();
  }
  async::Task<std::vector<EvaluationScore>> execute(const EvaluationContext& /*context*/,
                                                    const EvaluatorList& /*evaluators*/) override {
    if (sleep_ms_ > 0.0) co_await async::sleep(sleep_ms_);
    if (ending_ == Ending::raises) throw ValueError("scripted failure");
    if (ending_ == Ending::stops_own_worker) co_await test_support::stop_own_worker();
    co_return std::vector<EvaluationScore>{{.metric_name = "scripted", .normalized_score = 0.6}};
  }

 private:
  double sleep_ms_;
  Ending ending_;
};

std::shared_ptr<policies::InMemoryEvaluationPolicyManager> budget_of(std::int64_t limit) {
  return std::make_shared<policies::InMemoryEvaluationPolicyManager>(
      std::make_shared<types::EvaluationPolicies>(
          types::EvaluationPolicies{.max_evaluations = limit}));
}

EvaluationResultPtr evaluate(EvaluationRuntime& facade, EvaluationRequest request) {
  return async::run(facade.evaluate(std::move(request)));
}

Value counters(std::int64_t active, std::int64_t total, std::int64_t success, std::int64_t failed) {
  return {{"active_evaluations", active},
          {"total_evaluations", total},
          {"success_count", success},
          {"failed_count", failed}};
}

std::string reply_body(const std::string& content) {
  return Value{{"choices", {{{"message", {{"role", "assistant"}, {"content", content}}}}}}}.dump();
}

TEST(EvaluationRuntime, RegistersTheDefaultsAndWithAProviderTheTwoJudges) {
  const std::vector<std::string> heuristic{
      "goal",           "response",          "plan",           "workflow", "tool_result",
      "memory_quality", "knowledge_quality", "human_feedback", "automatic"};
  auto strategies = std::make_shared<InMemoryStrategyRegistry>();
  auto evaluators = std::make_shared<InMemoryEvaluatorRegistry>();
  EvaluationRuntime plain({.strategy_registry = strategies, .evaluator_registry = evaluators});
  EXPECT_EQ(strategies->list_names(), std::vector<std::string>{"rule_based"});
  EXPECT_NE(std::dynamic_pointer_cast<strategies::RuleBasedStrategy>(strategies->get("rule_based")),
            nullptr);
  EXPECT_EQ(evaluators->list_names(), heuristic);
  EXPECT_TRUE(async::run(plain.health_check()));

  // A caller's entries under default names are replaced in place; others stay and are used.
  ChatCompletionsPeer peer("sk-judge");
  providers::OpenAICompatibleOptions options;
  options.api_key = "sk-judge";
  options.base_url = peer.base_url();
  options.max_retries = 1;
  auto provider = std::make_shared<providers::OpenAICompatibleProvider>(std::move(options));
  auto own_strategies = std::make_shared<InMemoryStrategyRegistry>();
  own_strategies->register_("rule_based", std::make_shared<ScriptedStrategy>());
  own_strategies->register_("mine", std::make_shared<ScriptedStrategy>());
  auto own_evaluators = std::make_shared<InMemoryEvaluatorRegistry>();
  own_evaluators->register_("extra", std::make_shared<evaluators::AutomaticEvaluator>());
  own_evaluators->register_("response", nullptr);
  EvaluationRuntime judged({.strategy_registry = own_strategies,
                            .evaluator_registry = own_evaluators,
                            .judge_provider = provider});
  EXPECT_EQ(own_strategies->list_names(), (std::vector<std::string>{"rule_based", "mine"}));
  EXPECT_NE(
      std::dynamic_pointer_cast<strategies::RuleBasedStrategy>(own_strategies->get("rule_based")),
      nullptr);
  std::vector<std::string> expected{"extra", "response"};
  for (const std::string& name : heuristic) {
    if (name != "response") expected.push_back(name);
  }
  expected.push_back("faithfulness");
  expected.push_back("context_relevance");
  EXPECT_EQ(own_evaluators->list_names(), expected);
  EXPECT_NE(own_evaluators->get("response"), nullptr);

  // The judges ask the model through the real provider on loopback.
  peer.push({.body = reply_body("score=0.8")});
  peer.push({.body = reply_body("score=0.4")});
  const EvaluationResultPtr result = evaluate(
      judged, {.execution_id = "run-1",
               .execution_result = {.output = {{"response", "Paris is the capital of France."},
                                               {"contexts", {"Paris is the capital of France."}}}},
               .evaluation_type = EvaluationType::RESPONSE,
               .objective = types::EvaluationObjective{.description = "Capital of France?"}});
  ASSERT_EQ(result->status, EvaluationStatus::COMPLETED);
  EXPECT_EQ(result->scores.at("faithfulness"), 0.8);
  EXPECT_EQ(result->scores.at("context_relevance"), 0.4);
  EXPECT_TRUE(result->scores.contains("rule_based_composite"));
  EXPECT_EQ(result->metrics.evaluators_run, 12);
  EXPECT_EQ(peer.requests().size(), 2u);
}

TEST(EvaluationRuntime, BudgetAdmitsTenThenRefusesWithoutFilingOrCounting) {
  EvaluationRuntime facade;
  std::set<std::string> ids;
  for (int i = 0; i < 10; ++i) {
    const EvaluationResultPtr result = evaluate(facade, {.execution_id = "run-1"});
    EXPECT_EQ(result->status, EvaluationStatus::COMPLETED);
    EXPECT_EQ(result->evaluation_id.size(), 36u);
    EXPECT_EQ(facade.get_evaluation(result->evaluation_id), result);
    ids.insert(result->evaluation_id);
  }
  EXPECT_EQ(ids.size(), 10u);

  const EvaluationResultPtr refused =
      evaluate(facade, {.execution_id = "run-1", .evaluation_type = EvaluationType::PLAN});
  EXPECT_EQ(*refused, (types::EvaluationResult{.execution_id = "run-1",
                                               .evaluation_type = EvaluationType::PLAN,
                                               .status = EvaluationStatus::CANCELLED}));
  EXPECT_EQ(facade.get_evaluation(""), nullptr);
  EXPECT_EQ(facade.list_evaluations().size(), 10u);
  EXPECT_EQ(facade.list_evaluations({.execution_id = "run-1"}).size(), 10u);
  EXPECT_EQ(facade.get_observability_metrics(), counters(0, 10, 10, 0));

  // Other executions have budgets of their own; the empty id is one execution like any other.
  EXPECT_EQ(evaluate(facade, {.execution_id = "run-2"})->status, EvaluationStatus::COMPLETED);
  for (int i = 0; i < 10; ++i) evaluate(facade, {});
  EXPECT_EQ(evaluate(facade, {})->status, EvaluationStatus::CANCELLED);
  EXPECT_EQ(facade.list_evaluations({.execution_id = ""}).size(), 10u);
}

TEST(EvaluationRuntime, FailuresCountAgainstTheBudgetAndInTheCounters) {
  // A CancelledError the strategy raised on its own, nobody having cancelled the caller, is its
  // failure like any error it raises (a cancel of the caller counts nothing: below).
  for (const Ending ending : {Ending::raises, Ending::stops_own_worker}) {
    SCOPED_TRACE(ending == Ending::raises ? "raises" : "stops its own worker");
    auto strategies = std::make_shared<InMemoryStrategyRegistry>();
    EvaluationRuntime facade({.strategy_registry = strategies, .policy_manager = budget_of(3)});
    strategies->register_("failing", std::make_shared<ScriptedStrategy>(0.0, ending));
    EXPECT_EQ(facade.get_observability_metrics(), counters(0, 0, 0, 0));
    EXPECT_EQ(evaluate(facade, {.execution_id = "run-1"})->status, EvaluationStatus::COMPLETED);
    const EvaluationResultPtr failed =
        evaluate(facade, {.execution_id = "run-1", .strategy = "failing"});
    EXPECT_EQ(failed->status, EvaluationStatus::FAILED);
    EXPECT_EQ(failed->evaluation_id.size(), 36u);
    EXPECT_EQ(facade.get_evaluation(failed->evaluation_id), failed);
    EXPECT_EQ(evaluate(facade, {.execution_id = "run-1"})->status, EvaluationStatus::COMPLETED);
    EXPECT_EQ(evaluate(facade, {.execution_id = "run-1"})->status, EvaluationStatus::CANCELLED);
    EXPECT_EQ(facade.get_observability_metrics(), counters(0, 3, 2, 1));
  }
}

TEST(EvaluationRuntime, UnknownOrMissingStrategyNamesFallBackToRuleBased) {
  auto strategies = std::make_shared<InMemoryStrategyRegistry>();
  EvaluationRuntime facade({.strategy_registry = strategies});
  // Registered after construction through the caller's own reference.
  strategies->register_("scripted", std::make_shared<ScriptedStrategy>());
  strategies->register_("hollow", nullptr);
  struct Case {
    std::optional<std::string> strategy;
    const char* metric;
    EvaluationStatus status;
  };
  for (const Case& c : {Case{std::nullopt, "rule_based_composite", EvaluationStatus::COMPLETED},
                        Case{"", "rule_based_composite", EvaluationStatus::COMPLETED},
                        Case{"no_such", "rule_based_composite", EvaluationStatus::COMPLETED},
                        Case{"scripted", "scripted", EvaluationStatus::COMPLETED},
                        Case{"hollow", "", EvaluationStatus::FAILED}}) {
    SCOPED_TRACE(c.strategy.value_or("<none>"));
    const EvaluationResultPtr result =
        evaluate(facade, {.execution_id = c.strategy.value_or("none"), .strategy = c.strategy});
    EXPECT_EQ(result->status, c.status);
    if (*c.metric != '\0') EXPECT_TRUE(result->scores.contains(c.metric));
  }
}

TEST(EvaluationRuntime, ListsEverythingInFilingOrderOrOneExecutionFromTheHistory) {
  EvaluationRuntime facade;
  const auto a1 =
      evaluate(facade, {.execution_id = "a", .evaluation_type = EvaluationType::RESPONSE});
  const auto b1 = evaluate(facade, {.execution_id = "b"});
  const auto a2 = evaluate(facade, {.execution_id = "a"});
  const auto a3 =
      evaluate(facade, {.execution_id = "a", .evaluation_type = EvaluationType::RESPONSE});
  using List = std::vector<EvaluationResultPtr>;
  struct Case {
    const char* label;
    interfaces::ListEvaluationsOptions options;
    List expected;
  };
  const std::vector<Case> cases{
      {"all", {}, {a1, b1, a2, a3}},
      {"all ignores type and limit", {.evaluation_type = "response", .limit = 1}, {a1, b1, a2, a3}},
      {"one execution", {.execution_id = "a"}, {a1, a2, a3}},
      {"of one type", {.execution_id = "a", .evaluation_type = "response"}, {a1, a3}},
      {"empty type is no filter", {.execution_id = "a", .evaluation_type = ""}, {a1, a2, a3}},
      {"limit", {.execution_id = "a", .limit = 2}, {a1, a2}},
      {"unknown execution", {.execution_id = "c"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(facade.list_evaluations(c.options), c.expected);
  }
  EXPECT_THROW(facade.list_evaluations({.execution_id = "a", .evaluation_type = "RESPONSE"}),
               ValueError);
}

async::Task<std::vector<types::EvaluationChunk>> read_all(
    async::Generator<types::EvaluationChunk> stream) {
  std::vector<types::EvaluationChunk> chunks;
  while (auto chunk = co_await stream.next()) chunks.push_back(std::move(*chunk));
  co_return chunks;
}

TEST(EvaluationRuntime, StreamYieldsOneCompletedChunkOnceRead) {
  EvaluationRuntime facade({.policy_manager = budget_of(1)});
  { auto unread = facade.evaluate_stream({.execution_id = "run-1"}); }
  EXPECT_EQ(facade.get_observability_metrics(), counters(0, 0, 0, 0));
  for (EvaluationStatus status : {EvaluationStatus::COMPLETED, EvaluationStatus::CANCELLED}) {
    SCOPED_TRACE(host::to_string(status));
    const auto chunks = async::run(read_all(facade.evaluate_stream({.execution_id = "run-1"})));
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].event_type, "evaluation.completed");
    EXPECT_EQ(chunks[0].status, status);
    const auto filed = facade.list_evaluations();
    EXPECT_EQ(chunks[0].evaluation_id,
              status == EvaluationStatus::COMPLETED ? filed.at(0)->evaluation_id : "");
    EXPECT_FALSE(chunks[0].score || chunks[0].recommendation || chunks[0].summary);
    EXPECT_EQ(chunks[0].metadata, Value::object());
  }
}

async::Task<std::vector<EvaluationResultPtr>> twelve_overlapping(EvaluationRuntime& facade) {
  std::vector<async::TaskHandle<EvaluationResultPtr>> runs;
  for (int i = 0; i < 12; ++i) {
    runs.push_back(async::spawn(facade.evaluate({.execution_id = "run-1", .strategy = "slow"})));
  }
  std::vector<EvaluationResultPtr> results;
  for (auto& run : runs) results.push_back(co_await run);
  co_return results;
}

TEST(EvaluationRuntime, OverlappingRunsTogetherStayWithinTheBudget) {
  auto strategies = std::make_shared<InMemoryStrategyRegistry>();
  auto budget = budget_of(10);
  EvaluationRuntime facade({.strategy_registry = strategies, .policy_manager = budget});
  strategies->register_("slow", std::make_shared<ScriptedStrategy>(50.0));
  const auto results = async::run(twelve_overlapping(facade), {.virtual_time = true});
  int completed = 0;
  int cancelled = 0;
  for (const auto& result : results) {
    completed += result->status == EvaluationStatus::COMPLETED ? 1 : 0;
    cancelled += result->status == EvaluationStatus::CANCELLED ? 1 : 0;
  }
  EXPECT_EQ(completed, 10);
  EXPECT_EQ(cancelled, 2);
  EXPECT_EQ(budget->get_evaluation_count("run-1"), 10);
  EXPECT_EQ(facade.get_observability_metrics(), counters(0, 10, 10, 0));
  EXPECT_EQ(evaluate(facade, {.execution_id = "run-1"})->status, EvaluationStatus::CANCELLED);
}

async::Task<Value> cancel_the_caller(EvaluationRuntime& facade) {
  auto run = async::spawn(facade.evaluate({.execution_id = "run-1", .strategy = "slow"}));
  co_await async::sleep(10.0);
  const Value during = facade.get_observability_metrics();
  // The one budget place is taken while the run is under way.
  const EvaluationResultPtr refused = co_await facade.evaluate({.execution_id = "run-1"});
  EXPECT_EQ(refused->status, EvaluationStatus::CANCELLED);
  run.cancel();
  bool cancelled = false;
  try {
    co_await run;
  } catch (const async::CancelledError&) {
    cancelled = true;
  }
  EXPECT_TRUE(cancelled);
  co_return during;
}

TEST(EvaluationRuntime, ACancelledCallerFreesItsPlaceAndCountsNoOutcome) {
  auto strategies = std::make_shared<InMemoryStrategyRegistry>();
  auto budget = budget_of(1);
  EvaluationRuntime facade({.strategy_registry = strategies, .policy_manager = budget});
  strategies->register_("slow", std::make_shared<ScriptedStrategy>(50.0));
  EXPECT_EQ(async::run(cancel_the_caller(facade), {.virtual_time = true}), counters(1, 1, 0, 0));
  EXPECT_EQ(facade.get_observability_metrics(), counters(0, 1, 0, 0));
  EXPECT_TRUE(facade.list_evaluations().empty());
  EXPECT_TRUE(facade.list_evaluations({.execution_id = "run-1"}).empty());
  EXPECT_EQ(budget->get_evaluation_count("run-1"), 0);
  EXPECT_EQ(evaluate(facade, {.execution_id = "run-1"})->status, EvaluationStatus::COMPLETED);
  EXPECT_EQ(facade.get_observability_metrics(), counters(0, 2, 1, 0));
}

}  // namespace
}  // namespace korvel::runtime::evaluation
