#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/host/regex.hpp"
#include "korvel/runtime/evaluation/evaluators/memory_quality.hpp"
#include "korvel/runtime/evaluation/evaluators/plan.hpp"
#include "korvel/runtime/evaluation/evaluators/response.hpp"
#include "korvel/runtime/evaluation/evaluators/tool_result.hpp"
#include "korvel/runtime/evaluation/evaluators/workflow.hpp"

namespace korvel::runtime::evaluation::evaluators {
namespace {

using types::EvaluationContext;
using types::EvaluationScore;
using types::EvaluationType;

// One emitted score as the tables fix it (the id is random).
struct Row {
  std::string metric_name;
  double score;
  double weight;
  double confidence;
  std::string reasoning;
};

struct Case {
  std::string name;
  EvaluationContext context;
  std::vector<Row> expected;
};

void check(interfaces::EvaluatorInterface& evaluator, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<EvaluationScore> scores = async::run(evaluator.evaluate(c.context));
    ASSERT_EQ(scores.size(), c.expected.size());
    for (std::size_t i = 0; i < scores.size(); ++i) {
      SCOPED_TRACE(c.expected[i].metric_name);
      EXPECT_EQ(scores[i].metric_name, c.expected[i].metric_name);
      EXPECT_DOUBLE_EQ(scores[i].score, c.expected[i].score);
      EXPECT_EQ(scores[i].normalized_score, scores[i].score);
      EXPECT_EQ(scores[i].weight, c.expected[i].weight);
      EXPECT_EQ(scores[i].confidence, c.expected[i].confidence);
      EXPECT_EQ(scores[i].reasoning, c.expected[i].reasoning);
      EXPECT_EQ(scores[i].metadata, Value::object());
    }
  }
}

std::string repeated(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(MemoryQualityEvaluator, RatesSuccessfulResultsAndIndicators) {
  using types::MemoryContext;
  auto with = [](MemoryContext memory) { return EvaluationContext{.memory_context = memory}; };
  const std::vector<Value> five(5, Value::object());
  MemoryQualityEvaluator memory;
  EXPECT_EQ(memory.name(), "memory_quality");
  EXPECT_EQ(memory.supported_types(), std::vector<EvaluationType>{EvaluationType::MEMORY_QUALITY});
  check(
      memory,
      {
          {"no memory section", {}, {}},
          {"empty section",
           with({}),
           {{"memory_operation_success", 0.0, 1.0, 0.8, "0/0 memory operations succeeded"}}},
          {"results over operations; a missing key succeeds",
           with({.memory_operations = five,
                 .memory_results = {{{"success", true}}, {{"id", 1}}, {{"success", false}}}}),
           {{"memory_operation_success", 2.0 / 3.0, 1.0, 0.8, "3/5 memory operations succeeded"}}},
          {"operations without results",
           with({.memory_operations = {Value::object(), Value::object()}}),
           {{"memory_operation_success", 0.0, 1.0, 0.8, "0/2 memory operations succeeded"}}},
          {"truthiness of success: 0 fails, \"no\" succeeds",
           with({.memory_results = {{{"success", 0}}, {{"success", "no"}}}}),
           {{"memory_operation_success", 0.5, 1.0, 0.8, "2/0 memory operations succeeded"}}},
          {"indicators: 0.5 and a text",
           with({.memory_metrics = {{"hit_rate", 0.5}, {"note", "x"}}}),
           {{"memory_operation_success", 0.0, 1.0, 0.8, "0/0 memory operations succeeded"},
            {"memory_metrics", 0.25, 0.7, 0.7, "Memory metrics: 2 indicators"}}},
          {"indicators cap at 1.0",
           with({.memory_metrics = {{"n", 12}}}),
           {{"memory_operation_success", 0.0, 1.0, 0.8, "0/0 memory operations succeeded"},
            {"memory_metrics", 1.0, 0.7, 0.7, "Memory metrics: 1 indicators"}}},
          {"indicators have no floor",
           with({.memory_metrics = {{"n", -3}}}),
           {{"memory_operation_success", 0.0, 1.0, 0.8, "0/0 memory operations succeeded"},
            {"memory_metrics", -3.0, 0.7, 0.7, "Memory metrics: 1 indicators"}}},
          {"bools count as 1 and 0",
           with({.memory_metrics = {{"a", true}, {"b", 0}}}),
           {{"memory_operation_success", 0.0, 1.0, 0.8, "0/0 memory operations succeeded"},
            {"memory_metrics", 0.5, 0.7, 0.7, "Memory metrics: 2 indicators"}}},
      });
}

TEST(ToolResultEvaluator, RatesSuccessfulResultsAndIndicators) {
  using types::ToolContext;
  auto with = [](ToolContext tools) { return EvaluationContext{.tool_context = tools}; };
  const std::vector<Value> four(4, Value::object());
  ToolResultEvaluator tools;
  EXPECT_EQ(tools.name(), "tool_result");
  EXPECT_EQ(tools.supported_types(), std::vector<EvaluationType>{EvaluationType::TOOL_RESULT});
  check(
      tools,
      {
          {"no tool section", {}, {}},
          {"empty section",
           with({}),
           {{"tool_success_rate", 0.0, 1.0, 0.9, "0/0 tool calls succeeded"}}},
          {"results over calls",
           with({.tool_calls = four,
                 .tool_results = {{{"success", true}}, {{"out", "x"}}, {{"success", false}}}}),
           {{"tool_success_rate", 2.0 / 3.0, 1.0, 0.9, "3/4 tool calls succeeded"}}},
          {"calls without results",
           with({.tool_calls = {Value::object(), Value::object(), Value::object()}}),
           {{"tool_success_rate", 0.0, 1.0, 0.9, "0/3 tool calls succeeded"}}},
          {"indicators",
           with({.tool_results = {{{"success", "no"}}}, .tool_metrics = {{"a", 0.5}, {"b", "x"}}}),
           {{"tool_success_rate", 1.0, 1.0, 0.9, "1/0 tool calls succeeded"},
            {"tool_metrics", 0.25, 0.7, 0.7, "Tool metrics: 2 indicators"}}},
      });
}

TEST(ResponseEvaluator, RatesLengthReportedQualityAndIndicators) {
  using types::ResponseContext;
  auto with = [](ResponseContext response) {
    return EvaluationContext{.response_context = response};
  };
  ResponseEvaluator response;
  EXPECT_EQ(response.name(), "response");
  EXPECT_EQ(response.supported_types(), std::vector<EvaluationType>{EvaluationType::RESPONSE});
  const Row default_quality{"response_quality", 0.5, 1.0, 0.8, "Reported response quality: 0.5"};
  check(
      response,
      {
          {"no response section", {}, {}},
          {"defaults",
           with({}),
           {{"response_completeness", 0.0, 0.5, 0.6, "Response length: 0 chars"}, default_quality}},
          {"250 characters",
           with({.response_content = std::string(250, 'a')}),
           {{"response_completeness", 0.25, 0.5, 0.6, "Response length: 250 chars"},
            default_quality}},
          {"2500 characters cap the score, not the count",
           with({.response_content = std::string(2500, 'a')}),
           {{"response_completeness", 1.0, 0.5, 0.6, "Response length: 2500 chars"},
            default_quality}},
          {"multibyte characters count once",
           with({.response_content = repeated("é", 10), .response_quality = 0.9}),
           {{"response_completeness", 0.01, 0.5, 0.6, "Response length: 10 chars"},
            {"response_quality", 0.9, 1.0, 0.8, "Reported response quality: 0.9"}}},
          {"non-positive quality falls back to 0.5",
           with({.response_quality = -0.2}),
           {{"response_completeness", 0.0, 0.5, 0.6, "Response length: 0 chars"}, default_quality}},
          {"whole and unbounded qualities",
           with({.response_quality = 1.7, .response_metrics = {{"a", 0.8}, {"b", 0.6}}}),
           {{"response_completeness", 0.0, 0.5, 0.6, "Response length: 0 chars"},
            {"response_quality", 1.7, 1.0, 0.8, "Reported response quality: 1.7"},
            {"response_metrics", 0.7, 0.7, 0.7, "Response metrics: 2 indicators"}}},
          {"quality 1 reads 1.0",
           with({.response_quality = 1.0, .response_metrics = {{"a", 0.9}, {"b", "x"}}}),
           {{"response_completeness", 0.0, 0.5, 0.6, "Response length: 0 chars"},
            {"response_quality", 1.0, 1.0, 0.8, "Reported response quality: 1.0"},
            {"response_metrics", 0.45, 0.7, 0.7, "Response metrics: 2 indicators"}}},
      });
}

TEST(PlanEvaluator, RatesLengthReportedQualityAndIndicators) {
  using types::PlanContext;
  auto with = [](PlanContext plan) { return EvaluationContext{.plan_context = plan}; };
  PlanEvaluator plan;
  EXPECT_EQ(plan.name(), "plan");
  EXPECT_EQ(plan.supported_types(), std::vector<EvaluationType>{EvaluationType::PLAN});
  const Row default_quality{"plan_quality", 0.5, 1.0, 0.8, "Reported plan quality: 0.5"};
  check(
      plan,
      {
          {"no plan section", {}, {}},
          {"defaults",
           with({}),
           {{"plan_completeness", 0.0, 0.6, 0.6, "Plan content length: 0 chars"}, default_quality}},
          {"250 characters of 500",
           with({.plan_content = std::string(250, 'p')}),
           {{"plan_completeness", 0.5, 0.6, 0.6, "Plan content length: 250 chars"},
            default_quality}},
          {"1200 characters",
           with({.plan_content = std::string(1200, 'p'), .plan_quality = 0.9}),
           {{"plan_completeness", 1.0, 0.6, 0.6, "Plan content length: 1200 chars"},
            {"plan_quality", 0.9, 1.0, 0.8, "Reported plan quality: 0.9"}}},
          {"multibyte characters count once",
           with({.plan_content = repeated("日", 10)}),
           {{"plan_completeness", 0.02, 0.6, 0.6, "Plan content length: 10 chars"},
            default_quality}},
          {"bools, texts and negatives among indicators",
           with({.plan_metrics = {{"a", true}, {"b", 3}}}),
           {{"plan_completeness", 0.0, 0.6, 0.6, "Plan content length: 0 chars"},
            default_quality,
            {"plan_metrics", 1.0, 0.7, 0.7, "Plan metrics: 2 indicators"}}},
          {"only texts",
           with({.plan_metrics = {{"a", "x"}}}),
           {{"plan_completeness", 0.0, 0.6, 0.6, "Plan content length: 0 chars"},
            default_quality,
            {"plan_metrics", 0.0, 0.7, 0.7, "Plan metrics: 1 indicators"}}},
          {"a negative indicator",
           with({.plan_metrics = {{"a", -1}}}),
           {{"plan_completeness", 0.0, 0.6, 0.6, "Plan content length: 0 chars"},
            default_quality,
            {"plan_metrics", -1.0, 0.7, 0.7, "Plan metrics: 1 indicators"}}},
      });
}

TEST(WorkflowEvaluator, RatesSuccessOutputAndLatency) {
  auto with = [](types::ExecutionResult result) {
    return EvaluationContext{.execution_result = result};
  };
  WorkflowEvaluator workflow;
  EXPECT_EQ(workflow.name(), "workflow");
  EXPECT_EQ(workflow.supported_types(), std::vector<EvaluationType>{EvaluationType::WORKFLOW});
  const Row succeeded{"workflow_success", 1.0, 1.0, 0.9, "Execution success: True"};
  const Row no_output{"workflow_output_completeness", 0.0, 0.6, 0.5, "Output present: False"};
  check(
      workflow,
      {
          {"defaults", {}, {succeeded, no_output}},
          {"a failure",
           with({.success = false}),
           {{"workflow_success", 0.0, 1.0, 0.9, "Execution success: False"}, no_output}},
          {"{'response': 'hi'} is 18 characters",
           with({.output = {{"response", "hi"}}}),
           {succeeded, {"workflow_output_completeness", 0.036, 0.6, 0.5, "Output present: True"}}},
          {"a long output",
           with({.output = {{"response", std::string(600, 'x')}}}),
           {succeeded, {"workflow_output_completeness", 1.0, 0.6, 0.5, "Output present: True"}}},
          {"15000 ms",
           with({.duration_ms = 15000.0}),
           {succeeded,
            no_output,
            {"workflow_latency", 0.5, 0.4, 0.7, "Execution duration: 15000ms"}}},
          {"45000 ms",
           with({.duration_ms = 45000.0}),
           {succeeded,
            no_output,
            {"workflow_latency", 0.0, 0.4, 0.7, "Execution duration: 45000ms"}}},
          {"a tie rounds to even",
           with({.duration_ms = 1234.5}),
           {succeeded,
            no_output,
            {"workflow_latency", 1.0 - 1234.5 / 30000.0, 0.4, 0.7, "Execution duration: 1234ms"}}},
          {"the other tie",
           with({.duration_ms = 1235.5}),
           {succeeded,
            no_output,
            {"workflow_latency", 1.0 - 1235.5 / 30000.0, 0.4, 0.7, "Execution duration: 1236ms"}}},
          {"under half a millisecond",
           with({.duration_ms = 0.4}),
           {succeeded,
            no_output,
            {"workflow_latency", 1.0 - 0.4 / 30000.0, 0.4, 0.7, "Execution duration: 0ms"}}},
          {"a negative duration gives no latency",
           with({.duration_ms = -5.0}),
           {succeeded, no_output}},
      });
}

TEST(SectionEvaluators, DrawAFreshVersion4IdForEveryScore) {
  const EvaluationContext full{
      .execution_result = {.output = {{"a", 1}}, .duration_ms = 10.0},
      .response_context = types::ResponseContext{.response_metrics = {{"a", 1}}},
      .plan_context = types::PlanContext{.plan_metrics = {{"a", 1}}},
      .tool_context = types::ToolContext{.tool_metrics = {{"a", 1}}},
      .memory_context = types::MemoryContext{.memory_metrics = {{"a", 1}}},
  };
  MemoryQualityEvaluator memory;
  ToolResultEvaluator tools;
  ResponseEvaluator response;
  PlanEvaluator plan;
  WorkflowEvaluator workflow;
  const host::Regex v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> ids;
  std::size_t count = 0;
  for (int round = 0; round < 2; ++round) {
    for (interfaces::EvaluatorInterface* evaluator : std::vector<interfaces::EvaluatorInterface*>{
             &memory, &tools, &response, &plan, &workflow}) {
      for (const EvaluationScore& score : async::run(evaluator->evaluate(full))) {
        EXPECT_TRUE(v4.fullmatch(score.score_id)) << score.score_id;
        ids.insert(score.score_id);
        ++count;
      }
    }
  }
  EXPECT_EQ(count, 2u * (2 + 2 + 3 + 3 + 3));
  EXPECT_EQ(ids.size(), count);
}

}  // namespace
}  // namespace korvel::runtime::evaluation::evaluators
