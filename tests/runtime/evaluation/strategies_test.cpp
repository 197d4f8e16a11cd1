#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/json.hpp"
#include "korvel/host/regex.hpp"
#include "korvel/runtime/evaluation/registry/strategy_registry.hpp"
#include "korvel/runtime/evaluation/strategies/metric_based.hpp"
#include "korvel/runtime/evaluation/strategies/rule_based.hpp"

namespace korvel::runtime::evaluation::strategies {
namespace {

using types::EvaluationContext;
using types::EvaluationScore;
using types::EvaluationType;

// An evaluator that answers fixed scores for the types it serves and records its calls.
class ScriptedEvaluator : public interfaces::EvaluatorInterface {
 public:
  ScriptedEvaluator(std::vector<EvaluationType> types, std::vector<EvaluationScore> scores,
                    bool fails = false)
      : types_(std::move(types)), scores_(std::move(scores)), fails_(fails) {}
  std::string name() const override { return "scripted"; }
  std::vector<EvaluationType> supported_types() const override { return types_; }
  async::Task<std::vector<EvaluationScore>> evaluate(const EvaluationContext&) override {
    ++calls;
    if (fails_) throw std::runtime_error("evaluator broke");
    co_return scores_;
  }
  int calls = 0;

 private:
  std::vector<EvaluationType> types_;
  std::vector<EvaluationScore> scores_;
  bool fails_;
};

EvaluationScore score(std::string metric, double value, double weight = 1.0) {
  return {.score_id = metric + "-id",
          .metric_name = std::move(metric),
          .score = value,
          .weight = weight,
          .normalized_score = value * weight,
          .confidence = 0.6};
}

std::shared_ptr<ScriptedEvaluator> serving(EvaluationType type, std::vector<EvaluationScore> s,
                                           bool fails = false) {
  return std::make_shared<ScriptedEvaluator>(std::vector{type}, std::move(s), fails);
}

EvaluationContext context_of(EvaluationType type, Value metadata = Value::object()) {
  EvaluationContext context;
  context.evaluation_type = type;
  context.metadata = std::move(metadata);
  return context;
}

std::vector<EvaluationScore> execute(EvaluationStrategy& strategy, const EvaluationContext& context,
                                     const EvaluatorList& evaluators) {
  return async::run(strategy.execute(context, evaluators));
}

TEST(EvaluationStrategies, NamesAndEveryTypeServed) {
  RuleBasedStrategy rule_based;
  MetricBasedStrategy metric_based;
  const std::vector<EvaluationType> all = {EvaluationType::GOAL,
                                           EvaluationType::RESPONSE,
                                           EvaluationType::PLAN,
                                           EvaluationType::WORKFLOW,
                                           EvaluationType::TOOL_RESULT,
                                           EvaluationType::MEMORY_QUALITY,
                                           EvaluationType::KNOWLEDGE_QUALITY,
                                           EvaluationType::HUMAN_FEEDBACK,
                                           EvaluationType::AUTOMATIC};
  EXPECT_EQ(rule_based.name(), "rule_based");
  EXPECT_EQ(metric_based.name(), "metric_based");
  EXPECT_EQ(rule_based.supported_types(), all);
  EXPECT_EQ(metric_based.supported_types(), all);
  // The registry holds the very contract the strategies implement.
  registry::InMemoryStrategyRegistry by_name;
  by_name.register_("rule_based", std::make_shared<RuleBasedStrategy>());
  EXPECT_EQ(by_name.get("rule_based")->name(), "rule_based");
}

TEST(EvaluationStrategies, RuleBasedAddsTheMeanOfTheMatchingScores) {
  // The first evaluator does not serve the type and is never called.
  auto other = serving(EvaluationType::PLAN, {score("plan", 0.0)});
  auto half = serving(EvaluationType::GOAL, {score("a", 0.5, 0.3)});
  auto full = serving(EvaluationType::GOAL, {score("b", 1.0, 2.0)});
  RuleBasedStrategy strategy;
  auto scores = execute(strategy, context_of(EvaluationType::GOAL), {other, half, full});
  EXPECT_EQ(other->calls, 0);
  ASSERT_EQ(scores.size(), 3u);
  EXPECT_EQ(scores[0], score("a", 0.5, 0.3));
  EXPECT_EQ(scores[1], score("b", 1.0, 2.0));
  const EvaluationScore& composite = scores[2];
  EXPECT_EQ(composite.metric_name, "rule_based_composite");
  EXPECT_DOUBLE_EQ(composite.score, 0.75);
  EXPECT_DOUBLE_EQ(composite.normalized_score, 0.75);
  EXPECT_EQ(composite.weight, 1.0);
  EXPECT_EQ(composite.confidence, 0.8);
  EXPECT_EQ(composite.reasoning, "Rule-based composite from 2 evaluators");
  EXPECT_TRUE(host::Regex("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
                  .fullmatch(composite.score_id)
                  .has_value());
  EXPECT_EQ(composite.metadata, Value::object());

  // Several scores from one evaluator all count, unclamped.
  auto three = serving(EvaluationType::GOAL, {score("x", 1.5), score("y", 0.0), score("z", 3.0)});
  scores = execute(strategy, context_of(EvaluationType::GOAL), {three});
  ASSERT_EQ(scores.size(), 4u);
  EXPECT_DOUBLE_EQ(scores[3].score, 1.5);
  EXPECT_EQ(scores[3].reasoning, "Rule-based composite from 3 evaluators");
}

TEST(EvaluationStrategies, NoScoresGiveNoComposite) {
  RuleBasedStrategy rule_based;
  MetricBasedStrategy metric_based;
  auto unmatched = serving(EvaluationType::PLAN, {score("plan", 1.0)});
  auto empty = serving(EvaluationType::GOAL, {});
  const std::vector<EvaluatorList> cases = {{}, {unmatched}, {empty}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(execute(rule_based, context_of(EvaluationType::GOAL), cases[i]).empty());
    EXPECT_TRUE(execute(metric_based, context_of(EvaluationType::GOAL), cases[i]).empty());
  }
  EXPECT_EQ(unmatched->calls, 0);
  EXPECT_EQ(empty->calls, 2);
}

TEST(EvaluationStrategies, MetricBasedReweightsNamedScores) {
  struct Case {
    std::string metrics;
    double weight;  // of both "goal_achievement" scores
    double normalized;
  };
  const std::vector<Case> cases = {
      {R"([{"metric_name": "goal_achievement", "weight": 0.5}])", 0.5, 0.4},
      {R"([{"metric_name": "goal_achievement"}])", 1.0, 0.8},
      {R"([{"metric_name": "goal_achievement", "weight": "2"}])", 2.0, 1.6},
      {R"([{"metric_name": "goal_achievement", "weight": 3}, {"metric_name": "goal_achievement",
           "weight": -1}])",
       -1.0, -0.8},
      {R"([{"metric_name": "", "weight": "heavy"}, {"weight": null},
           {"metric_name": null, "weight": []}, {"metric_name": "goal_achievement",
           "weight": 0, "unit": "x"}])",
       0.0, 0.0},
  };
  MetricBasedStrategy strategy;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.metrics);
    auto evaluator =
        serving(EvaluationType::GOAL, {score("goal_achievement", 0.8), score("other", 0.5, 0.2),
                                       score("goal_achievement", 0.8, 0.7)});
    const auto scores = execute(
        strategy, context_of(EvaluationType::GOAL, Value{{"metrics", host::json_loads(c.metrics)}}),
        {evaluator});
    ASSERT_EQ(scores.size(), 3u);
    for (std::size_t i : {0u, 2u}) {
      EXPECT_EQ(scores[i].weight, c.weight);
      EXPECT_DOUBLE_EQ(scores[i].normalized_score, c.normalized);
      EXPECT_EQ(scores[i].score, 0.8);
    }
    EXPECT_EQ(scores[1], score("other", 0.5, 0.2));
  }
  // No "metrics": the scores come back as the evaluator gave them.
  auto evaluator = serving(EvaluationType::GOAL, {score("goal_achievement", 0.8, 0.7)});
  EXPECT_EQ(execute(strategy, context_of(EvaluationType::GOAL), {evaluator}),
            std::vector{score("goal_achievement", 0.8, 0.7)});
}

TEST(EvaluationStrategies, BadWeightsFailAfterEveryEvaluatorRan) {
  const std::vector<std::string> bad = {
      R"("goal_achievement")",
      R"(["goal_achievement"])",
      R"([{"metric_name": "goal_achievement", "weight": null}])",
      R"([{"metric_name": "goal_achievement", "weight": "heavy"}])",
      R"([{"metric_name": 7}])",
  };
  MetricBasedStrategy strategy;
  for (const auto& metrics : bad) {
    SCOPED_TRACE(metrics);
    auto first = serving(EvaluationType::GOAL, {score("goal_achievement", 0.8)});
    auto second = serving(EvaluationType::GOAL, {});
    const auto context =
        context_of(EvaluationType::GOAL, Value{{"metrics", host::json_loads(metrics)}});
    EXPECT_THROW(execute(strategy, context, {first, second}), host::Exception);
    EXPECT_EQ(first->calls, 1);
    EXPECT_EQ(second->calls, 1);
  }
}

TEST(EvaluationStrategies, AFailingEvaluatorStopsThePass) {
  RuleBasedStrategy rule_based;
  MetricBasedStrategy metric_based;
  for (EvaluationStrategy* strategy :
       std::vector<EvaluationStrategy*>{&rule_based, &metric_based}) {
    SCOPED_TRACE(strategy->name());
    auto good = serving(EvaluationType::GOAL, {score("a", 1.0)});
    auto broken = serving(EvaluationType::GOAL, {}, /*fails=*/true);
    auto after = serving(EvaluationType::GOAL, {score("b", 1.0)});
    EXPECT_THROW(execute(*strategy, context_of(EvaluationType::GOAL), {good, broken, after}),
                 std::runtime_error);
    EXPECT_EQ(after->calls, 0);
  }
}

}  // namespace
}  // namespace korvel::runtime::evaluation::strategies
