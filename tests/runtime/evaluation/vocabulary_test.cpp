#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "korvel/host/enum_name.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/record.hpp"
#include "korvel/runtime/evaluation/config.hpp"
#include "korvel/runtime/evaluation/errors.hpp"
#include "korvel/runtime/evaluation/types/types.hpp"

namespace korvel::runtime::evaluation::types {
namespace {

template <class E>
std::vector<std::string> texts() {
  std::vector<std::string> out;
  for (E member : host::members<E>()) out.push_back(host::to_string(member));
  return out;
}

TEST(EvaluationEnumerations, MembersInOrderWithLowerCaseTexts) {
  using Texts = std::vector<std::string>;
  EXPECT_EQ(texts<EvaluationType>(),
            (Texts{"goal", "response", "plan", "workflow", "tool_result", "memory_quality",
                   "knowledge_quality", "human_feedback", "automatic"}));
  EXPECT_EQ(texts<EvaluationStatus>(),
            (Texts{"pending", "running", "completed", "failed", "timeout", "cancelled"}));
  EXPECT_EQ(texts<QualityCategory>(), (Texts{"excellent", "good", "average", "poor", "critical"}));
  EXPECT_EQ(texts<MetricType>(),
            (Texts{"precision", "recall", "success_rate", "latency", "cost_efficiency",
                   "token_efficiency", "tool_efficiency", "retrieval_quality", "custom"}));
  EXPECT_EQ(texts<RecommendationType>(),
            (Texts{"retry", "escalate", "human_review", "improve", "maintain"}));
  EXPECT_EQ(texts<RecommendationPriority>(), (Texts{"critical", "high", "medium", "low"}));
  EXPECT_EQ(texts<EscalationPolicy>(), (Texts{"auto", "manual", "never"}));
  EXPECT_EQ(texts<HumanReviewPolicy>(),
            (Texts{"always", "on_failure", "on_low_confidence", "never"}));
}

TEST(EvaluationEnumerations, LookupByTextAndByName) {
  EXPECT_EQ(host::parse<EvaluationType>("tool_result"), EvaluationType::TOOL_RESULT);
  EXPECT_THROW(host::parse<EvaluationType>("TOOL_RESULT"), ValueError);
  EXPECT_EQ(host::parse_name<EvaluationType>("TOOL_RESULT"), EvaluationType::TOOL_RESULT);
  EXPECT_THROW(host::parse_name<EvaluationType>("tool_result"), LookupError);
  EXPECT_EQ(fmt::format("status {}", EvaluationStatus::FAILED), "status failed");

  // A map keyed by text values finds a member's entry by its text, not by its name.
  std::map<std::string, int> bands{{host::to_string(QualityCategory::GOOD), 1}};
  EXPECT_TRUE(bands.contains("good"));
  EXPECT_FALSE(bands.contains("GOOD"));
}

TEST(EvaluationErrors, CodesMessagesAndDetails) {
  const EvaluationTimeoutError timeout(30.0);
  EXPECT_STREQ(timeout.what(), "Evaluation timed out after 30.0s");
  EXPECT_EQ(timeout.code(), "EVALUATION_TIMEOUT");
  EXPECT_EQ(timeout.details(), (Value{{"timeout", 30.0}}));
  EXPECT_TRUE(timeout.details()["timeout"].is_number_float());
  EXPECT_STREQ(EvaluationTimeoutError(2.5).what(), "Evaluation timed out after 2.5s");

  const EvaluationBudgetExceededError budget("", 10.0, 12.0);
  EXPECT_STREQ(budget.what(), "Evaluation budget exceeded: ");
  EXPECT_EQ(budget.code(), "EVALUATION_BUDGET_EXCEEDED");
  EXPECT_EQ(budget.details().dump(), R"({"budget_type":"","limit":10.0,"actual":12.0})");

  const EvaluationNotFoundError missing("");
  EXPECT_STREQ(missing.what(), "Evaluation '' not found");
  EXPECT_EQ(missing.details(), (Value{{"evaluation_id", ""}}));
  EXPECT_STREQ(EvaluationNotFoundError("r-1").what(), "Evaluation 'r-1' not found");

  const EvaluationStrategyError plain("no such strategy");
  EXPECT_EQ(plain.code(), "UNKNOWN_ERROR");
  EXPECT_EQ(plain.details(), Value::object());
  EXPECT_EQ(plain.class_name(), "EvaluationStrategyError");
}

TEST(EvaluationErrors, OneFamilyUnderEveryPath) {
  static_assert(std::is_same_v<evaluation::EvaluationNotFoundError, EvaluationNotFoundError>);
  static_assert(std::is_base_of_v<EvaluationError, EvaluationMetricError>);
  try {
    throw EvaluationNotFoundError("e-1");
  } catch (const KorvelError& error) {
    EXPECT_NE(dynamic_cast<const evaluation::EvaluationError*>(&error), nullptr);
    EXPECT_EQ(error.code(), "EVALUATION_NOT_FOUND");
  }
}

TEST(EvaluationRecords, DefaultsAsDocumented) {
  EXPECT_EQ(EvaluationPolicies{}, (EvaluationPolicies{.score_threshold = 0.5,
                                                      .confidence_threshold = 0.7,
                                                      .retry_recommendation = true,
                                                      .escalation_policy = std::nullopt,
                                                      .human_review_policy = std::nullopt,
                                                      .max_evaluations = 10,
                                                      .timeout = 30.0}));

  const EvaluationContext context;
  EXPECT_TRUE(context.execution_result.success);
  EXPECT_EQ(context.execution_result.output, Value::object());
  EXPECT_EQ(context.evaluation_type, EvaluationType::AUTOMATIC);
  EXPECT_FALSE(context.objective || context.goal_context || context.agent_context ||
               context.response_context || context.plan_context || context.tool_context ||
               context.knowledge_context || context.memory_context);

  const EvaluationRequest request;
  EXPECT_FALSE(request.metrics || request.strategy || request.policies || request.metadata);
  EXPECT_EQ(request.timeout, 30.0);

  const EvaluationResult result;
  EXPECT_EQ(result.status, EvaluationStatus::PENDING);
  EXPECT_TRUE(result.scores.empty());
  EXPECT_EQ(result.quality_assessment.quality_category, QualityCategory::AVERAGE);
  EXPECT_EQ(result.quality_assessment.threshold, 0.5);
  EXPECT_EQ(result.metrics.resource_usage, (ResourceUsage{.tokens = 0, .cost = 0.0}));
  EXPECT_EQ(result.report, EvaluationReport{});
  EXPECT_TRUE(result.report.summary.empty());

  const EvaluationChunk chunk;
  EXPECT_FALSE(chunk.status || chunk.score || chunk.recommendation || chunk.summary);
  EXPECT_EQ(chunk.metadata, Value::object());

  EXPECT_EQ(EvaluationMetric{}.metric_type, MetricType::CUSTOM);
  EXPECT_EQ(EvaluationRecommendation{}.priority, RecommendationPriority::MEDIUM);
  EXPECT_EQ(EvaluationObjective{}.priority, 0.5);
}

TEST(EvaluationRecords, FreshContainersEqualityAndTextForm) {
  EvaluationContext first;
  const EvaluationContext second;
  first.metadata["k"] = 1;
  EXPECT_EQ(second.metadata, Value::object());
  EXPECT_NE(first, second);

  EvaluationResult changed;
  changed.report.recommendations.push_back({.description = "retry"});
  EXPECT_TRUE(EvaluationResult{}.report.recommendations.empty());
  EXPECT_EQ(EvaluationResult{}, EvaluationResult{});
  EXPECT_NE(changed, EvaluationResult{});

  // Maps compare as dicts; nothing is validated.
  const EvaluationScore odd{
      .metric_name = "", .score = 1.7, .weight = -1.0, .metadata = {{"a", 1}, {"b", 2}}};
  EXPECT_EQ(odd,
            (EvaluationScore{.score = 1.7, .weight = -1.0, .metadata = {{"b", 2}, {"a", 1.0}}}));
  EXPECT_EQ(host::record_repr(ResourceUsage{.tokens = 5}),
            "ResourceUsage(tokens=5, cost=0.0, duration_ms=0.0)");
}

TEST(EvaluationConfig, DefaultsAndFreshLists) {
  const EvaluationConfig settings;
  EXPECT_TRUE(settings.enabled);
  EXPECT_EQ(settings.default_strategy, "rule_based");
  EXPECT_EQ(settings.max_evaluations, 10);
  EXPECT_EQ(settings.timeout, 30.0);
  EXPECT_EQ(settings.score_threshold, 0.5);
  EXPECT_EQ(settings.confidence_threshold, 0.7);
  // The evaluator names are the type texts, the metric names the metric texts but "custom".
  EXPECT_EQ(settings.enabled_evaluators, texts<EvaluationType>());
  std::vector<std::string> metrics = texts<MetricType>();
  metrics.pop_back();
  EXPECT_EQ(settings.enabled_metrics, metrics);
  EXPECT_EQ(settings.enabled_strategies,
            (std::vector<std::string>{"rule_based", "metric_based", "ai_assisted", "human_in_loop",
                                      "composite"}));

  EvaluationConfig appended;
  appended.enabled_evaluators.push_back("extra");
  EXPECT_EQ(EvaluationConfig{}.enabled_evaluators.size(), 9u);
  const EvaluationConfig three{.max_evaluations = 3};
  EXPECT_EQ(three.default_strategy, "rule_based");
  EXPECT_EQ(EvaluationConfig{}, EvaluationConfig{});
  EvaluationConfig tagged;
  tagged.metadata["team"] = "a";
  EXPECT_NE(tagged, EvaluationConfig{});
}

}  // namespace
}  // namespace korvel::runtime::evaluation::types
