#include "korvel/runtime/reflection/pipeline/pipeline.hpp"

#include <fmt/format.h>
#include <exception>
#include <utility>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/cancelling.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/internal/given_or_new.hpp"
#include "korvel/host/timestamp.hpp"
#include "korvel/runtime/reflection/confidence/calculator.hpp"
#include "korvel/runtime/reflection/detection/improvement_generator.hpp"
#include "korvel/runtime/reflection/detection/issue_detector.hpp"

namespace korvel::runtime::reflection::pipeline {
namespace {

types::ReflectionResultPtr failed_result(const types::ReflectionRequest& request,
                                         double duration_ms, const char* message) {
  return std::make_shared<types::ReflectionResult>(
      types::ReflectionResult{.execution_id = request.execution_id,
                              .reflection_type = request.reflection_type,
                              .status = types::ReflectionStatus::FAILED,
                              .summary = std::string("Pipeline failed: ") + message,
                              .metrics = {.duration_ms = duration_ms}});
}

}  // namespace

ReflectionPipeline::ReflectionPipeline(ReflectionPipelineOptions options)
    : context_manager_(host::internal::given_or_new<context::InMemoryReflectionContextManager>(
          std::move(options.context_manager))),
      issue_detector_(host::internal::given_or_new<detection::InMemoryIssueDetector>(
          std::move(options.issue_detector))),
      improvement_generator_(host::internal::given_or_new<detection::InMemoryImprovementGenerator>(
          std::move(options.improvement_generator))),
      confidence_calculator_(host::internal::given_or_new<confidence::InMemoryConfidenceCalculator>(
          std::move(options.confidence_calculator))) {}

async::Task<types::ReflectionResultPtr> ReflectionPipeline::execute(
    const types::ReflectionRequest& request,
    std::shared_ptr<interfaces::ReflectionStrategyInterface> strategy,
    const interfaces::Analyzers& analyzers) const {
  const double start_ms = host::monotonic_ms();
  std::string failure;
  async::CancelMark mark;
  try {
    const types::ReflectionContext context = co_await context_manager_->collect(request);
    if (!strategy) throw host::RuntimeError("no reflection strategy to run");
    const std::vector<types::AnalysisResult> analysis_results =
        (co_await strategy->execute(context, analyzers)).analysis_results;
    std::vector<types::ReflectionIssue> issues =
        co_await issue_detector_->detect(analysis_results, context);
    std::vector<types::ImprovementProposal> improvements =
        co_await improvement_generator_->generate(issues, context);
    const double adjustment =
        co_await confidence_calculator_->calculate(analysis_results, issues, context);

    const double duration_ms = host::monotonic_ms() - start_ms;
    auto result = std::make_shared<types::ReflectionResult>(types::ReflectionResult{
        .execution_id = request.execution_id,
        .reflection_type = request.reflection_type,
        .status = types::ReflectionStatus::COMPLETED,
        .confidence_adjustment = adjustment,
        .summary = build_summary(issues.size(), improvements.size(), adjustment),
        .metrics = {.duration_ms = duration_ms,
                    .analyzers_run = static_cast<std::int64_t>(analyzers.size()),
                    .issues_found = static_cast<std::int64_t>(issues.size()),
                    .improvements_generated = static_cast<std::int64_t>(improvements.size()),
                    .confidence_before = 1.0,
                    .confidence_after = 1.0 + adjustment,
                    .resource_usage = {.duration_ms = duration_ms}}});
    result->issues = std::move(issues);
    result->improvements = std::move(improvements);
    co_return result;
  } catch (const std::exception& error) {
    failure = error.what();
  } catch (const async::CancelledError& cancelled) {
    // The caller's cancel ends the reflection; one a step raised on its own while nobody
    // cancelled the caller is that step's failure.
    if (mark.caller_cancelled()) throw;
    failure = cancelled.message();
  }
  co_return failed_result(request, host::monotonic_ms() - start_ms, failure.c_str());
}

std::string ReflectionPipeline::build_summary(std::size_t issues, std::size_t improvements,
                                              double confidence) {
  // One format call builds the whole text; a NaN compares false both ways and reads as unchanged.
  if (confidence > 0.0 || confidence < 0.0) {
    return fmt::format("Found {} issue(s); {} improvement(s); confidence {:+.2f}", issues,
                       improvements, confidence);
  }
  return fmt::format("Found {} issue(s); {} improvement(s); confidence unchanged", issues,
                     improvements);
}

}  // namespace korvel::runtime::reflection::pipeline
