#include "korvel/runtime/reflection/pipeline/pipeline.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/runtime/reflection/analyzers/chain.hpp"
#include "korvel/runtime/reflection/analyzers/error.hpp"
#include "korvel/runtime/reflection/analyzers/tool.hpp"
#include "korvel/runtime/reflection/detection/improvement_generator.hpp"
#include "korvel/runtime/reflection/detection/issue_detector.hpp"
#include "runtime/reflection/scripted_strategy.hpp"
#include "support/manual_clock.hpp"

namespace korvel::runtime::reflection::pipeline {
namespace {

using test_strategies::scripted;
using test_strategies::StrategyScript;
using types::AnalysisResult;
using types::ReflectionContext;
using types::ReflectionIssue;
using types::ReflectionRequest;
using types::ReflectionResult;
using types::ReflectionStatus;
using types::ReflectionType;

// The steps the pipeline took past the strategy, in call order, and what each was handed.
struct StepLog {
  std::vector<std::string> steps;
  std::vector<AnalysisResult> detected_from;
  std::vector<ReflectionIssue> proposed_for;
  std::vector<AnalysisResult> calculated_from;
  std::vector<ReflectionIssue> calculated_with;
  std::vector<ReflectionContext> contexts;
};

// The default detector and generator, recorded; each fails with a RuntimeError when told.
class RecordingDetector : public interfaces::IssueDetectorInterface {
 public:
  RecordingDetector(StepLog& log, std::optional<std::string> fails_with = std::nullopt)
      : log_(log), fails_with_(std::move(fails_with)) {}
  async::Task<std::vector<ReflectionIssue>> detect(const std::vector<AnalysisResult>& results,
                                                   const ReflectionContext& context) override {
    log_.steps.push_back("detect");
    log_.detected_from = results;
    log_.contexts.push_back(context);
    if (fails_with_) throw host::RuntimeError(*fails_with_);
    co_return co_await detection::InMemoryIssueDetector().detect(results, context);
  }

 private:
  StepLog& log_;
  std::optional<std::string> fails_with_;
};

class RecordingGenerator : public interfaces::ImprovementGeneratorInterface {
 public:
  explicit RecordingGenerator(StepLog& log) : log_(log) {}
  async::Task<std::vector<types::ImprovementProposal>> generate(
      const std::vector<ReflectionIssue>& issues, const ReflectionContext& context) override {
    log_.steps.push_back("generate");
    log_.proposed_for = issues;
    log_.contexts.push_back(context);
    co_return co_await detection::InMemoryImprovementGenerator().generate(issues, context);
  }

 private:
  StepLog& log_;
};

// Answers a fixed adjustment, or fails.
class RecordingCalculator : public interfaces::ConfidenceCalculatorInterface {
 public:
  RecordingCalculator(StepLog& log, double adjustment,
                      std::optional<std::string> fails_with = std::nullopt)
      : log_(log), adjustment_(adjustment), fails_with_(std::move(fails_with)) {}
  async::Task<double> calculate(const std::vector<AnalysisResult>& results,
                                const std::vector<ReflectionIssue>& issues,
                                const ReflectionContext& context) override {
    log_.steps.push_back("calculate");
    log_.calculated_from = results;
    log_.calculated_with = issues;
    log_.contexts.push_back(context);
    if (fails_with_) throw host::RuntimeError(*fails_with_);
    co_return adjustment_;
  }

 private:
  StepLog& log_;
  double adjustment_;
  std::optional<std::string> fails_with_;
};

// A tool reflection on one call that failed: the tool analyzer reports one issue.
ReflectionRequest failed_tool_call() {
  auto tools = std::make_shared<const types::ToolContext>(types::ToolContext{
      .tool_calls = {{{"tool", "search"}}}, .tool_results = {{{"success", false}}}});
  return ReflectionRequest{
      .execution_id = "run-7",
      .reflection_type = ReflectionType::TOOL,
      .context = ReflectionContext{.execution_id = "elsewhere", .tool_context = tools},
      .metadata = Value{{"not", "carried"}}};
}

interfaces::Analyzers three_analyzers() {
  return {std::make_shared<analyzers::ToolAnalyzer>(), std::make_shared<analyzers::ErrorAnalyzer>(),
          std::make_shared<analyzers::ChainAnalyzer>()};
}

TEST(ReflectionPipeline, HandsEachStepWhatTheOneBeforeProducedAndMeasuresTheRun) {
  test_support::ManualMonotonicClock clock;
  StepLog log;
  const ReflectionPipeline pipeline(
      {.issue_detector = std::make_shared<RecordingDetector>(log),
       .improvement_generator = std::make_shared<RecordingGenerator>(log),
       .confidence_calculator = std::make_shared<RecordingCalculator>(log, -0.45)});
  auto strategy = scripted({.clock = &clock, .advance_ms = 4.5, .runs_first_analyzer = true});
  const ReflectionRequest request = failed_tool_call();
  const interfaces::Analyzers analyzers = three_analyzers();

  const auto result = async::run(pipeline.execute(request, strategy, analyzers));

  // The collected context reaches the strategy and every later step unchanged: the request's id
  // and type, the sub-contexts and metadata of its ready-made context.
  ASSERT_EQ(strategy->seen_contexts.size(), 1u);
  const ReflectionContext& collected = strategy->seen_contexts[0];
  EXPECT_EQ(collected.execution_id, "run-7");
  EXPECT_EQ(collected.reflection_type, ReflectionType::TOOL);
  EXPECT_EQ(collected.tool_context, request.context->tool_context);
  EXPECT_EQ(strategy->seen_analyzers, 3u);
  EXPECT_EQ(log.steps, (std::vector<std::string>{"detect", "generate", "calculate"}));
  for (const auto& handed : log.contexts) EXPECT_EQ(handed, collected);

  ASSERT_EQ(log.detected_from.size(), 1u);
  EXPECT_EQ(log.detected_from[0].analyzer_name, "tool");
  EXPECT_EQ(log.calculated_from, log.detected_from);
  ASSERT_EQ(result->issues.size(), 1u);
  EXPECT_EQ(log.proposed_for, result->issues);
  EXPECT_EQ(log.calculated_with, result->issues);
  ASSERT_EQ(result->improvements.size(), 1u);
  EXPECT_EQ(result->improvements[0].issue_id, result->issues[0].issue_id);

  EXPECT_EQ(result->reflection_id, "");
  EXPECT_EQ(result->execution_id, "run-7");
  EXPECT_EQ(result->reflection_type, ReflectionType::TOOL);
  EXPECT_EQ(result->status, ReflectionStatus::COMPLETED);
  EXPECT_EQ(result->confidence_adjustment, -0.45);
  EXPECT_EQ(result->summary, "Found 1 issue(s); 1 improvement(s); confidence -0.45");
  EXPECT_EQ(result->metadata, Value::object());
  EXPECT_EQ(result->metrics, (types::ReflectionMetrics{.duration_ms = 4.5,
                                                       .analyzers_run = 3,
                                                       .issues_found = 1,
                                                       .improvements_generated = 1,
                                                       .confidence_after = 1.0 + -0.45,
                                                       .resource_usage = {.duration_ms = 4.5}}));
}

TEST(ReflectionPipeline, DefaultsOverNoAnalysisLeaveTheConfidenceUnchanged) {
  struct Case {
    const char* label;
    interfaces::Analyzers analyzers;
    std::int64_t analyzers_run;
  };
  const std::vector<Case> cases = {{"no analyzers", {}, 0},
                                   {"three, none run", three_analyzers(), 3}};
  const ReflectionPipeline pipeline;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto result = async::run(pipeline.execute(failed_tool_call(), scripted(), c.analyzers));
    EXPECT_EQ(result->status, ReflectionStatus::COMPLETED);
    EXPECT_EQ(result->confidence_adjustment, 0.0);
    EXPECT_EQ(result->metrics.confidence_after, 1.0);
    EXPECT_EQ(result->metrics.analyzers_run, c.analyzers_run);
    EXPECT_EQ(result->summary, "Found 0 issue(s); 0 improvement(s); confidence unchanged");
  }
}

TEST(ReflectionPipeline, AnOrdinaryErrorInAnyStepGivesAFailedResultWithoutWhatCameBefore) {
  struct Case {
    const char* label;
    bool null_strategy = false;
    std::optional<std::string> strategy_fails{};
    std::optional<std::string> detector_fails{};
    std::optional<std::string> calculator_fails{};
    std::vector<std::string> steps;
    std::string summary;
  };
  const std::vector<Case> cases = {
      {.label = "strategy",
       .strategy_fails = "strategy broke",
       .steps = {},
       .summary = "Pipeline failed: strategy broke"},
      {.label = "null strategy",
       .null_strategy = true,
       .steps = {},
       .summary = "Pipeline failed: no reflection strategy to run"},
      {.label = "detector, empty message",
       .detector_fails = "",
       .steps = {"detect"},
       .summary = "Pipeline failed: "},
      {.label = "calculator, after issues and proposals",
       .calculator_fails = "calculator broke",
       .steps = {"detect", "generate", "calculate"},
       .summary = "Pipeline failed: calculator broke"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test_support::ManualMonotonicClock clock;
    StepLog log;
    const ReflectionPipeline pipeline(
        {.issue_detector = std::make_shared<RecordingDetector>(log, c.detector_fails),
         .improvement_generator = std::make_shared<RecordingGenerator>(log),
         .confidence_calculator =
             std::make_shared<RecordingCalculator>(log, 0.5, c.calculator_fails)});
    std::shared_ptr<test_strategies::ScriptedStrategy> strategy;
    if (!c.null_strategy) {
      strategy = scripted({.clock = &clock,
                           .advance_ms = 7.0,
                           .fails_with = c.strategy_fails,
                           .runs_first_analyzer = true});
    }
    const auto result =
        async::run(pipeline.execute(failed_tool_call(), strategy, three_analyzers()));

    EXPECT_EQ(log.steps, c.steps);
    const double until_failure = c.null_strategy ? 0.0 : 7.0;
    EXPECT_EQ(*result, (ReflectionResult{.execution_id = "run-7",
                                         .reflection_type = ReflectionType::TOOL,
                                         .status = ReflectionStatus::FAILED,
                                         .summary = c.summary,
                                         .metrics = {.duration_ms = until_failure}}));
  }
}

TEST(ReflectionPipeline, SummaryShowsTheSignedAdjustmentWithTwoDecimals) {
  struct Case {
    std::size_t issues;
    std::size_t improvements;
    double confidence;
    const char* summary;
  };
  const std::vector<Case> cases = {
      {0, 0, 0.0, "Found 0 issue(s); 0 improvement(s); confidence unchanged"},
      {0, 0, -0.0, "Found 0 issue(s); 0 improvement(s); confidence unchanged"},
      {2, 2, -0.1, "Found 2 issue(s); 2 improvement(s); confidence -0.10"},
      {0, 0, 0.25, "Found 0 issue(s); 0 improvement(s); confidence +0.25"},
      {1, 1, -0.45, "Found 1 issue(s); 1 improvement(s); confidence -0.45"},
      {1, 0, 0.001, "Found 1 issue(s); 0 improvement(s); confidence +0.00"},
      {1, 0, -0.001, "Found 1 issue(s); 0 improvement(s); confidence -0.00"},
      {12, 1, 0.125, "Found 12 issue(s); 1 improvement(s); confidence +0.12"},
      {0, 0, 1.0, "Found 0 issue(s); 0 improvement(s); confidence +1.00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.summary);
    EXPECT_EQ(ReflectionPipeline::build_summary(c.issues, c.improvements, c.confidence), c.summary);
  }
}

}  // namespace
}  // namespace korvel::runtime::reflection::pipeline
