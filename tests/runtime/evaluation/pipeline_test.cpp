#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/runtime/evaluation/evaluators/automatic.hpp"
#include "korvel/runtime/evaluation/evaluators/goal.hpp"
#include "korvel/runtime/evaluation/pipeline/pipeline.hpp"
#include "support/cancel_after.hpp"
#include "support/handled_cancel.hpp"
#include "support/manual_clock.hpp"
#include "support/own_cancellation.hpp"

namespace korvel::runtime::evaluation::pipeline {
namespace {

using strategies::EvaluatorList;
using types::EvaluationContext;
using types::EvaluationRequest;
using types::EvaluationResultPtr;
using types::EvaluationScore;
using types::EvaluationStatus;
using types::QualityCategory;

// Answers fixed scores and keeps the context it was given; optionally moves the monotonic clock,
// sleeps on the loop or fails first.
class ScriptedStrategy : public strategies::EvaluationStrategy {
 public:
  std::vector<EvaluationScore> scores;
  double clock_step_ms = 0.0;
  double sleep_ms = 0.0;
  bool fail = false;
  bool stops_own_worker = false;  // ends with the CancelledError of a worker it stopped itself
  test_support::ManualMonotonicClock* clock = nullptr;
  std::optional<EvaluationContext> seen;

  std::string name() const override { return "scripted"; }
  std::vector<types::EvaluationType> supported_types() const override {
    return strategies::every_evaluation_type();
  }
  async::Task<std::vector<EvaluationScore>> execute(const EvaluationContext& context,
                                                    const EvaluatorList& /*evaluators*/) override {
    seen = context;
    if (clock != nullptr) clock->advance_ms(clock_step_ms);
    if (sleep_ms > 0.0) co_await async::sleep(sleep_ms);
    if (fail) throw ValueError("strategy gave up");
    if (stops_own_worker) co_await test_support::stop_own_worker();
    co_return scores;
  }
};

EvaluationScore score(std::string name, double normalized) {
  return {.metric_name = std::move(name), .normalized_score = normalized};
}

EvaluatorList two_evaluators() {
  return {std::make_shared<evaluators::GoalEvaluator>(),
          std::make_shared<evaluators::AutomaticEvaluator>()};
}

EvaluationResultPtr run_pipeline(const EvaluationRequest& request,
                                 std::shared_ptr<ScriptedStrategy> strategy,
                                 const EvaluatorList& evaluators = two_evaluators()) {
  EvaluationPipeline pipeline;
  return async::run(pipeline.execute(request, std::move(strategy), evaluators));
}

TEST(EvaluationPipeline, FoldsTheStrategyScoresIntoMapMeanAndBand) {
  struct Case {
    const char* label;
    std::vector<EvaluationScore> scores;
    std::vector<std::pair<std::string, double>> map;
    double overall;
    QualityCategory category;
  };
  const std::vector<Case> cases{
      {"none", {}, {}, 0.0, QualityCategory::CRITICAL},
      {"repeat keeps first place, last value",
       {score("a", 0.2), score("b", 0.8), score("a", 1.0)},
       {{"a", 1.0}, {"b", 0.8}},
       0.9,
       QualityCategory::EXCELLENT},
      {"above one unclamped", {score("x", 1.2)}, {{"x", 1.2}}, 1.2, QualityCategory::EXCELLENT},
      {"negative", {score("x", -0.4)}, {{"x", -0.4}}, -0.4, QualityCategory::CRITICAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test_support::ManualMonotonicClock clock;
    auto strategy = std::make_shared<ScriptedStrategy>();
    strategy->scores = c.scores;
    strategy->clock = &clock;
    strategy->clock_step_ms = 12.5;
    const EvaluationResultPtr result = run_pipeline(
        {.execution_id = "run-1", .evaluation_type = types::EvaluationType::PLAN}, strategy);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->status, EvaluationStatus::COMPLETED);
    EXPECT_EQ(result->evaluation_id, "");
    EXPECT_EQ(result->execution_id, "run-1");
    EXPECT_EQ(result->evaluation_type, types::EvaluationType::PLAN);
    std::vector<std::pair<std::string, double>> map(result->scores.begin(), result->scores.end());
    EXPECT_EQ(map, c.map);
    EXPECT_DOUBLE_EQ(result->overall_score, c.overall);
    EXPECT_EQ(result->confidence, 0.0);
    EXPECT_EQ(result->quality_assessment.quality_category, c.category);
    EXPECT_EQ(result->quality_assessment.quality_score, result->overall_score);
    EXPECT_EQ(result->quality_assessment.threshold, 0.5);
    EXPECT_EQ(result->quality_assessment.reasoning,
              "Based on " + std::to_string(c.scores.size()) + " scores");
    EXPECT_EQ(result->metrics.duration_ms, 12.5);
    // Every evaluator handed in counts as run, whatever the strategy did with it.
    EXPECT_EQ(result->metrics.evaluators_run, 2);
    EXPECT_EQ(result->metrics.scores_calculated, static_cast<std::int64_t>(c.scores.size()));
    EXPECT_TRUE(result->recommendations.empty());
    EXPECT_EQ(result->metadata, Value::object());
  }
}

TEST(EvaluationPipeline, BandsStartAtTheirLowerEdge) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<std::pair<double, QualityCategory>> cases{
      {0.9, QualityCategory::EXCELLENT}, {std::nextafter(0.9, 0.0), QualityCategory::GOOD},
      {0.7, QualityCategory::GOOD},      {std::nextafter(0.7, 0.0), QualityCategory::AVERAGE},
      {0.5, QualityCategory::AVERAGE},   {std::nextafter(0.5, 0.0), QualityCategory::POOR},
      {0.3, QualityCategory::POOR},      {std::nextafter(0.3, 0.0), QualityCategory::CRITICAL},
      {nan, QualityCategory::CRITICAL},
  };
  for (const auto& [value, category] : cases) {
    SCOPED_TRACE(value);
    EXPECT_EQ(EvaluationPipeline::categorize(value), category);
  }
}

TEST(EvaluationPipeline, ReadsTheAnswerAndThePassagesFromTheOutput) {
  struct Case {
    const char* label;
    Value output;
    std::optional<std::string> response;
    std::optional<std::vector<Value>> passages;
  };
  const std::vector<Case> cases{
      {"empty output", Value::object(), std::nullopt, std::nullopt},
      {"empty response hides the answer",
       {{"response", ""}, {"answer", "A"}},
       std::nullopt,
       std::nullopt},
      {"answer alone", {{"answer", "A"}}, "A", std::nullopt},
      {"number", {{"response", 42}}, "42", std::nullopt},
      {"flag", {{"response", true}}, "True", std::nullopt},
      {"mixed contexts",
       {{"response", "R"},
        {"contexts", {"text", {{"content", "c"}, {"relevance", 0.5}}, 7, true, false, nullptr}}},
       "R",
       std::vector<Value>{{{"content", "text"}},
                          {{"content", "c"}, {"relevance", 0.5}},
                          {{"content", "7"}},
                          {{"content", "True"}},
                          {{"content", "False"}},
                          {{"content", "None"}}}},
      {"empty contexts", {{"contexts", Value::array()}}, std::nullopt, std::nullopt},
      {"null contexts", {{"contexts", nullptr}}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto strategy = std::make_shared<ScriptedStrategy>();
    const EvaluationRequest request{
        .execution_id = "run-2",
        .execution_result = {.output = c.output, .duration_ms = 3.0},
        .evaluation_type = types::EvaluationType::RESPONSE,
        .objective = types::EvaluationObjective{.description = "Capital?"},
        .strategy = "ignored",
        .metadata = Value{{"ignored", true}}};
    EXPECT_EQ(run_pipeline(request, strategy)->status, EvaluationStatus::COMPLETED);
    ASSERT_TRUE(strategy->seen);
    const EvaluationContext& seen = *strategy->seen;
    EXPECT_EQ(seen.execution_id, "run-2");
    EXPECT_EQ(seen.execution_result, request.execution_result);
    EXPECT_EQ(seen.evaluation_type, types::EvaluationType::RESPONSE);
    EXPECT_EQ(seen.objective, request.objective);
    ASSERT_EQ(seen.response_context.has_value(), c.response.has_value());
    if (c.response) EXPECT_EQ(seen.response_context->response_content, *c.response);
    ASSERT_EQ(seen.knowledge_context.has_value(), c.passages.has_value());
    if (c.passages) EXPECT_EQ(seen.knowledge_context->knowledge_results, *c.passages);
    EXPECT_FALSE(seen.goal_context || seen.agent_context || seen.plan_context ||
                 seen.tool_context || seen.memory_context);
    EXPECT_EQ(seen.metadata, Value::object());
  }
}

TEST(EvaluationPipeline, AnyOrdinaryErrorGivesAFailedResult) {
  struct Case {
    const char* label;
    Value output;
    bool null_strategy = false;
    bool strategy_fails = false;
  };
  const std::vector<Case> cases{
      {"strategy raises", Value::object(), false, true},
      {"no strategy", Value::object(), true, false},
      {"contexts a text", {{"contexts", "one passage"}}},
      {"contexts a map", {{"contexts", {{"content", "c"}}}}},
      {"contexts a number", {{"contexts", 5}}},
      {"output a list", Value::array({"response"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test_support::ManualMonotonicClock clock;
    auto strategy = std::make_shared<ScriptedStrategy>();
    strategy->scores = {score("a", 1.0)};
    strategy->fail = c.strategy_fails;
    strategy->clock = &clock;
    strategy->clock_step_ms = 4.0;
    EvaluationPipeline pipeline;
    const EvaluationResultPtr result = async::run(pipeline.execute(
        {.execution_id = "run-3",
         .execution_result = {.output = c.output},
         .evaluation_type = types::EvaluationType::GOAL},
        c.null_strategy ? nullptr : strategies::StrategyPtr(strategy), two_evaluators()));
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->status, EvaluationStatus::FAILED);
    EXPECT_EQ(result->evaluation_id, "");
    EXPECT_EQ(result->execution_id, "run-3");
    EXPECT_EQ(result->evaluation_type, types::EvaluationType::GOAL);
    EXPECT_TRUE(result->scores.empty());
    EXPECT_EQ(result->overall_score, 0.0);
    EXPECT_EQ(result->quality_assessment, types::QualityAssessment{});
    EXPECT_EQ(result->metrics,
              (types::EvaluationMetrics{.duration_ms = c.strategy_fails ? 4.0 : 0.0}));
  }
}

async::Task<bool> cancel_while_the_strategy_runs(std::shared_ptr<ScriptedStrategy> strategy) {
  EvaluationPipeline pipeline;
  const EvaluatorList evaluators;
  const EvaluationRequest request{.execution_id = "run-4"};
  co_return co_await test_support::cancelled_after(pipeline.execute(request, strategy, evaluators),
                                                   5.0);
}

TEST(EvaluationPipeline, CancellationIsNotAFailure) {
  auto strategy = std::make_shared<ScriptedStrategy>();
  strategy->sleep_ms = 1000.0;
  EXPECT_TRUE(async::run(cancel_while_the_strategy_runs(strategy), {.virtual_time = true}));
}

// The caller handled a cancel of its own before: the strategy's own CancelledError is still a
// failed evaluation, and a cancel of the caller still ends it at once.
TEST(EvaluationPipeline, AStrategysOwnCancelFailsTheEvaluationWhateverTheCallerHandledBefore) {
  auto strategy = std::make_shared<ScriptedStrategy>();
  strategy->stops_own_worker = true;
  EvaluationPipeline pipeline;
  const EvaluatorList evaluators;
  const EvaluationRequest request{.execution_id = "run-5"};
  const EvaluationResultPtr result = async::run(
      test_support::after_a_handled_cancel(pipeline.execute(request, strategy, evaluators)));
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->status, EvaluationStatus::FAILED);

  strategy->stops_own_worker = false;
  strategy->sleep_ms = 1000.0;
  EXPECT_TRUE(async::run(test_support::cancelled_at_once_after_a_handled_cancel(
                             pipeline.execute(request, strategy, evaluators), 5.0),
                         {.virtual_time = true}));
}

}  // namespace
}  // namespace korvel::runtime::evaluation::pipeline
