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
#include "korvel/runtime/evaluation/strategies/strategies.hpp"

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
  AIAssistedStrategy ai_assisted;
  HumanInLoopStrategy human_in_loop;
  CompositeStrategy composite;
  for (const auto& [strategy, expected] :
       std::vector<std::pair<EvaluationStrategy*, std::string>>{{&ai_assisted, "ai_assisted"},
                                                                {&human_in_loop, "human_in_loop"},
                                                                {&composite, "composite"}}) {
    EXPECT_EQ(strategy->name(), expected);
    EXPECT_EQ(strategy->supported_types(), all);
  }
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
    // A null entry (registries store one like any other) fails the pass, not the process.
    EXPECT_THROW(execute(*strategy, context_of(EvaluationType::GOAL), {good, nullptr, after}),
                 host::TypeError);
    EXPECT_EQ(after->calls, 0);
  }
}

bool is_uuid4(const std::string& text) {
  return host::Regex("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
      .fullmatch(text)
      .has_value();
}

// A goal evaluator that answers one new score per call, its id numbering the call.
class CallNumberingEvaluator : public interfaces::EvaluatorInterface {
 public:
  std::string name() const override { return "numbering"; }
  std::vector<EvaluationType> supported_types() const override { return {EvaluationType::GOAL}; }
  async::Task<std::vector<EvaluationScore>> evaluate(const EvaluationContext&) override {
    ++calls;
    EvaluationScore fresh = score("goal_achievement", 0.6);
    fresh.score_id = "call-" + std::to_string(calls);
    co_return std::vector{fresh};
  }
  int calls = 0;
};

// A strategy that fails on every run.
class BrokenStrategy : public EvaluationStrategy {
 public:
  std::string name() const override { return "broken"; }
  std::vector<EvaluationType> supported_types() const override { return every_evaluation_type(); }
  async::Task<std::vector<EvaluationScore>> execute(const EvaluationContext&,
                                                    const EvaluatorList&) override {
    throw std::runtime_error("strategy broke");
    co_return std::vector<EvaluationScore>{};
  }
};

TEST(EvaluationStrategies, AIAssistedFoldsInTheModelConfidence) {
  struct Case {
    std::string metadata;
    Value model;
    double confidence;  // c
    std::string reasoning;
  };
  const std::vector<Case> cases = {
      {R"({})", "unknown", 0.5, "AI model: unknown"},
      {R"({"ai_assisted": {}})", "unknown", 0.5, "AI model: unknown"},
      {R"({"ai_assisted": {"model": "m-1", "confidence": "0.8"}})", "m-1", 0.8, "AI model: m-1"},
      {R"({"ai_assisted": {"confidence": 2}})", "unknown", 2.0, "AI model: unknown"},
      {R"({"ai_assisted": {"model": 7, "confidence": true}})", 7, 1.0, "AI model: 7"},
      {R"({"ai_assisted": {"model": null, "confidence": -1.5}})", nullptr, -1.5, "AI model: None"},
  };
  AIAssistedStrategy strategy;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.metadata);
    EvaluationScore tagged = score("tagged", 0.3);
    tagged.confidence = 0.9;
    tagged.metadata = {{"ai_model", "old"}, {"kept", 1}};
    auto skipped = serving(EvaluationType::PLAN, {score("plan", 1.0)});
    auto evaluator = serving(EvaluationType::GOAL, {tagged, score("plain", 0.7)});
    const auto scores =
        execute(strategy, context_of(EvaluationType::GOAL, host::json_loads(c.metadata)),
                {skipped, evaluator});
    EXPECT_EQ(skipped->calls, 0);
    ASSERT_EQ(scores.size(), 3u);
    // The evaluator scores keep everything but their confidence and model tag.
    EXPECT_DOUBLE_EQ(scores[0].confidence, (0.9 + c.confidence) / 2);
    EXPECT_DOUBLE_EQ(scores[1].confidence, (0.6 + c.confidence) / 2);
    EXPECT_EQ(host::json_dumps(scores[0].metadata),
              host::json_dumps(Value{{"ai_model", c.model}, {"kept", 1}}));
    EXPECT_EQ(scores[1].metadata, (Value{{"ai_model", c.model}}));
    EXPECT_EQ(scores[1].score, 0.7);
    EXPECT_EQ(scores[1].normalized_score, 0.7);
    const EvaluationScore& assisted = scores[2];
    EXPECT_EQ(assisted.metric_name, "ai_assisted_confidence");
    EXPECT_EQ(assisted.score, c.confidence);
    EXPECT_EQ(assisted.normalized_score, c.confidence);
    EXPECT_EQ(assisted.confidence, c.confidence);
    EXPECT_EQ(assisted.weight, 0.5);
    EXPECT_EQ(assisted.reasoning, c.reasoning);
    EXPECT_EQ(assisted.metadata, (Value{{"model", c.model}}));
    EXPECT_TRUE(is_uuid4(assisted.score_id));
  }
}

TEST(EvaluationStrategies, AIAssistedRefusesBadMetadataAfterEveryEvaluatorRan) {
  struct Case {
    std::string metadata;
    std::string error;
  };
  const std::vector<Case> cases = {
      {R"({"ai_assisted": "m-1"})", "TypeError"},
      {R"({"ai_assisted": [{"confidence": 0.8}]})", "TypeError"},
      {R"({"ai_assisted": {"confidence": "high"}})", "ValueError"},
      {R"({"ai_assisted": {"confidence": null}})", "TypeError"},
      {R"({"ai_assisted": {"confidence": [0.8]}})", "TypeError"},
  };
  AIAssistedStrategy strategy;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.metadata);
    auto first = serving(EvaluationType::GOAL, {score("a", 0.8)});
    auto second = serving(EvaluationType::GOAL, {});
    try {
      execute(strategy, context_of(EvaluationType::GOAL, host::json_loads(c.metadata)),
              {first, second});
      ADD_FAILURE() << "no error";
    } catch (const host::Exception& error) {
      EXPECT_EQ(error.class_name(), c.error);
    }
    EXPECT_EQ(first->calls, 1);
    EXPECT_EQ(second->calls, 1);
  }
}

TEST(EvaluationStrategies, HumanInLoopAddsAReviewMarker) {
  HumanInLoopStrategy strategy;
  auto context = context_of(EvaluationType::KNOWLEDGE_QUALITY);
  context.execution_id = "exec-7";
  auto unmatched = serving(EvaluationType::GOAL, {score("goal", 0.2)});
  auto matched = serving(EvaluationType::KNOWLEDGE_QUALITY, {score("k", 0.4, 0.5)});
  const std::vector<EvaluatorList> cases = {{}, {unmatched}, {unmatched, matched}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const auto scores = execute(strategy, context, cases[i]);
    ASSERT_EQ(scores.size(), i == 2 ? 2u : 1u);
    if (i == 2) EXPECT_EQ(scores[0], score("k", 0.4, 0.5));
    const EvaluationScore& marker = scores.back();
    EXPECT_EQ(marker.metric_name, "human_review_required");
    EXPECT_EQ(marker.score, 1.0);
    EXPECT_EQ(marker.weight, 1.0);
    EXPECT_EQ(marker.normalized_score, 1.0);
    EXPECT_EQ(marker.confidence, 1.0);
    EXPECT_EQ(marker.reasoning, "Evaluation marked for human review");
    EXPECT_EQ(host::json_dumps(marker.metadata),
              R"({"human_review": true, "execution_id": "exec-7", )"
              R"("evaluation_type": "knowledge_quality"})");
    EXPECT_TRUE(is_uuid4(marker.score_id));
  }
  EXPECT_EQ(unmatched->calls, 0);
}

TEST(EvaluationStrategies, CompositeRunsEachStrategyAndAddsTheMean) {
  auto evaluator = std::make_shared<CallNumberingEvaluator>();
  CompositeStrategy composite(std::make_shared<std::vector<StrategyPtr>>(std::vector<StrategyPtr>{
      std::make_shared<AIAssistedStrategy>(), std::make_shared<HumanInLoopStrategy>()}));
  const auto scores = execute(composite, context_of(EvaluationType::GOAL), {evaluator});
  // Each sub-strategy makes its own evaluator pass.
  EXPECT_EQ(evaluator->calls, 2);
  ASSERT_EQ(scores.size(), 5u);
  EXPECT_EQ(scores[0].score_id, "call-1");
  EXPECT_EQ(scores[0].confidence, 0.55);  // changed by the AI-assisted step
  EXPECT_EQ(scores[1].metric_name, "ai_assisted_confidence");
  EXPECT_EQ(scores[2], [] {
    EvaluationScore second = score("goal_achievement", 0.6);
    second.score_id = "call-2";
    return second;
  }());
  EXPECT_EQ(scores[3].metric_name, "human_review_required");
  const EvaluationScore& aggregate = scores[4];
  EXPECT_EQ(aggregate.metric_name, "composite_aggregate");
  EXPECT_DOUBLE_EQ(aggregate.score, (0.6 + 0.5 + 0.6 + 1.0) / 4);
  EXPECT_EQ(aggregate.normalized_score, aggregate.score);
  EXPECT_EQ(aggregate.weight, 1.0);
  EXPECT_EQ(aggregate.confidence, 0.7);
  EXPECT_EQ(aggregate.reasoning, "Composite aggregate from 2 strategies");
  EXPECT_EQ(aggregate.metadata, (Value{{"strategy_count", 2}, {"total_scores", 4}}));
  EXPECT_TRUE(is_uuid4(aggregate.score_id));
}

TEST(EvaluationStrategies, CompositeSharesTheCallersListUnlessItIsEmpty) {
  const auto context = context_of(EvaluationType::GOAL);
  // Without strategies, or with an empty list, nothing is collected and no aggregate is made;
  // an empty list is not shared, so what its owner adds later stays out.
  auto empty = std::make_shared<std::vector<StrategyPtr>>();
  CompositeStrategy unset;
  CompositeStrategy from_empty(empty);
  empty->push_back(std::make_shared<HumanInLoopStrategy>());
  EXPECT_TRUE(execute(unset, context, {}).empty());
  EXPECT_TRUE(execute(from_empty, context, {}).empty());
  EXPECT_NE(from_empty.strategies(), empty);

  // One marker: the mean of one score, and no singular form.
  auto held = std::make_shared<std::vector<StrategyPtr>>(
      std::vector<StrategyPtr>{std::make_shared<HumanInLoopStrategy>()});
  CompositeStrategy composite(held);
  auto scores = execute(composite, context, {});
  ASSERT_EQ(scores.size(), 2u);
  EXPECT_EQ(scores[1].score, 1.0);
  EXPECT_EQ(scores[1].reasoning, "Composite aggregate from 1 strategies");
  EXPECT_EQ(scores[1].metadata, (Value{{"strategy_count", 1}, {"total_scores", 1}}));

  // A strategy the owner adds later takes part; a nested composite counts as one strategy and
  // its aggregate as one more score.
  held->push_back(std::make_shared<CompositeStrategy>(
      std::make_shared<std::vector<StrategyPtr>>(std::vector<StrategyPtr>{
          std::make_shared<HumanInLoopStrategy>(), std::make_shared<RuleBasedStrategy>()})));
  scores = execute(composite, context, {});
  ASSERT_EQ(scores.size(), 4u);
  EXPECT_EQ(scores[2].metric_name, "composite_aggregate");
  EXPECT_EQ(scores[3].metadata, (Value{{"strategy_count", 2}, {"total_scores", 3}}));
  EXPECT_EQ(scores[3].score, 1.0);
}

TEST(EvaluationStrategies, CompositeStopsAtAFailingStrategy) {
  auto evaluator = serving(EvaluationType::GOAL, {score("a", 1.0)});
  const StrategyPtr human = std::make_shared<HumanInLoopStrategy>();
  CompositeStrategy broken(std::make_shared<std::vector<StrategyPtr>>(
      std::vector<StrategyPtr>{human, std::make_shared<BrokenStrategy>(), human}));
  EXPECT_THROW(execute(broken, context_of(EvaluationType::GOAL), {evaluator}), std::runtime_error);
  EXPECT_EQ(evaluator->calls, 1);  // the strategy after the failing one never ran
  CompositeStrategy with_null(
      std::make_shared<std::vector<StrategyPtr>>(std::vector<StrategyPtr>{human, nullptr}));
  EXPECT_THROW(execute(with_null, context_of(EvaluationType::GOAL), {evaluator}), host::TypeError);
}

}  // namespace
}  // namespace korvel::runtime::evaluation::strategies
