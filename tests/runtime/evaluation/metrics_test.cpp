#include "korvel/runtime/evaluation/metrics/metrics.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/host/errors.hpp"

namespace korvel::runtime::evaluation::metrics {
namespace {

using types::EvaluationContext;

double calculate(interfaces::MetricInterface& metric, const EvaluationContext& context) {
  return async::run(metric.calculate(context));
}

EvaluationContext with_metadata(Value metadata) {
  return EvaluationContext{.metadata = std::move(metadata)};
}
EvaluationContext lasting(double ms) {
  return EvaluationContext{.execution_result = {.duration_ms = ms}};
}
EvaluationContext with_tools(std::vector<Value> calls, std::vector<Value> results) {
  return EvaluationContext{.tool_context = types::ToolContext{.tool_calls = std::move(calls),
                                                              .tool_results = std::move(results)}};
}
EvaluationContext with_knowledge(std::vector<Value> results) {
  return EvaluationContext{.knowledge_context =
                               types::KnowledgeContext{.knowledge_results = std::move(results)}};
}

TEST(EvaluationMetrics, ScoreTheDefaultContext) {
  CostEfficiencyMetric cost;
  LatencyMetric latency;
  TokenEfficiencyMetric tokens;
  SuccessRateMetric success;
  PrecisionMetric precision;
  ToolEfficiencyMetric tool_efficiency;
  RecallMetric recall;
  RetrievalQualityMetric quality;
  struct Case {
    interfaces::MetricInterface* metric;
    std::string name;
    double value;
  };
  const Case cases[] = {
      {&cost, "cost_efficiency", 1.0},    {&latency, "latency", 1.0},
      {&tokens, "token_efficiency", 1.0}, {&success, "success_rate", 1.0},
      {&precision, "precision", 0.0},     {&tool_efficiency, "tool_efficiency", 0.0},
      {&recall, "recall", 0.0},           {&quality, "retrieval_quality", 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.metric->name(), c.name);
    EXPECT_EQ(calculate(*c.metric, {}), c.value);
  }
  EXPECT_EQ(calculate(success, {.execution_result = {.success = false}}), 0.0);
}

TEST(EvaluationMetrics, RateResourceUseAgainstTheLimit) {
  CostEfficiencyMetric cost;
  LatencyMetric latency;
  TokenEfficiencyMetric tokens;
  CostEfficiencyMetric negative_limit(-10.0);
  struct Case {
    std::string name;
    interfaces::MetricInterface* metric;
    EvaluationContext context;
    double value;
  };
  const std::vector<Case> cases = {
      {"a quarter of the cost", &cost, with_metadata({{"cost", 2.5}}), 0.75},
      {"an integer cost", &cost, with_metadata({{"cost", 5}}), 0.5},
      {"the cost limit", &cost, with_metadata({{"cost", 10.0}}), 0.0},
      {"above the limit", &cost, with_metadata({{"cost", 25}}), 0.0},
      {"no cost", &cost, with_metadata({{"cost", 0}}), 1.0},
      {"a negative cost", &cost, with_metadata({{"cost", -4.0}}), 1.0},
      {"a quarter of the time", &latency, lasting(7500.0), 0.75},
      {"the time limit", &latency, lasting(30000.0), 0.0},
      {"half the tokens", &tokens, with_metadata({{"tokens", 50000}}), 0.5},
      {"over the tokens", &tokens, with_metadata({{"tokens", 250000}}), 0.0},
      {"a negative limit rises above 1", &negative_limit, with_metadata({{"cost", 5.0}}), 1.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(calculate(*c.metric, c.context), c.value);
  }
}

TEST(EvaluationMetrics, RefuseNonNumbersAndAZeroLimit) {
  CostEfficiencyMetric cost;
  TokenEfficiencyMetric tokens;
  RecallMetric recall;
  RetrievalQualityMetric quality;
  EXPECT_THROW(calculate(cost, with_metadata({{"cost", "5"}})), TypeError);
  EXPECT_THROW(calculate(tokens, with_metadata({{"tokens", nullptr}})), TypeError);
  EXPECT_THROW(calculate(recall, with_knowledge({{{"relevance", "high"}}})), TypeError);
  EXPECT_THROW(calculate(quality, with_knowledge({{{"relevance", Value::array()}}})), TypeError);

  CostEfficiencyMetric no_budget(0.0);
  LatencyMetric no_time(0.0);
  EXPECT_THROW(calculate(no_budget, with_metadata({{"cost", 1.0}})), ValueError);
  EXPECT_THROW(calculate(no_time, lasting(1.0)), ValueError);
  // Nothing to divide when nothing was used; the metric stays usable after a failure.
  EXPECT_EQ(calculate(no_budget, with_metadata({{"cost", 0.0}})), 1.0);
  EXPECT_EQ(calculate(no_time, lasting(0.0)), 1.0);
}

TEST(EvaluationMetrics, CountToolAndKnowledgeEntries) {
  PrecisionMetric precision;
  ToolEfficiencyMetric efficiency;
  RecallMetric recall;
  RetrievalQualityMetric quality;
  const std::vector<Value> mixed{{{"success", true}}, {{"success", false}}, {{"id", 3}}};
  EXPECT_DOUBLE_EQ(calculate(precision, with_tools({}, mixed)), 1.0 / 3.0);
  EXPECT_DOUBLE_EQ(calculate(efficiency, with_tools(mixed, {})), 1.0 / 3.0);
  EXPECT_EQ(calculate(precision, with_tools(mixed, {})), 0.0);
  EXPECT_EQ(calculate(precision, with_tools({}, {{{"success", "yes"}}, {{"success", 0}}})), 0.5);

  const std::vector<Value> knowledge{{{"relevance", 0.5}}, {{"relevance", 0.9}}, {{"id", 1}}};
  EXPECT_DOUBLE_EQ(calculate(recall, with_knowledge(knowledge)), 1.0 / 3.0);
  EXPECT_DOUBLE_EQ(calculate(quality, with_knowledge(knowledge)), (0.5 + 0.9 + 0.0) / 3.0);
  EXPECT_EQ(calculate(recall, with_knowledge({})), 0.0);
  EXPECT_DOUBLE_EQ(calculate(quality, with_knowledge({{{"relevance", 1.5}}, {{"relevance", 2}}})),
                   1.75);
  EXPECT_EQ(calculate(recall, with_knowledge({{{"relevance", 1.5}}, {{"relevance", 2}}})), 1.0);
}

TEST(EvaluationMetrics, ListTheirNamesAlphabetically) {
  EXPECT_EQ(
      std::vector<std::string_view>(public_names().begin(), public_names().end()),
      (std::vector<std::string_view>{"CostEfficiencyMetric", "LatencyMetric", "PrecisionMetric",
                                     "RecallMetric", "RetrievalQualityMetric", "SuccessRateMetric",
                                     "TokenEfficiencyMetric", "ToolEfficiencyMetric"}));
}

}  // namespace
}  // namespace korvel::runtime::evaluation::metrics
