// The fixed sequence of one reflection: collect the context, let a strategy run the analyzers,
// turn their results into issues, improvement proposals and a confidence adjustment, measure the
// run and sum it up in one line. An ordinary error in any step becomes a FAILED result.
//
//   #include "korvel/runtime/reflection/analyzers/tool.hpp"
//   #include "korvel/runtime/reflection/strategies/single_pass.hpp"
//   namespace reflection = korvel::runtime::reflection;
//   namespace rt = korvel::runtime::reflection::types;
//   reflection::pipeline::ReflectionPipeline pipeline;   // in-memory defaults
//   rt::ReflectionRequest request{.execution_id = "run-7",
//                                 .reflection_type = rt::ReflectionType::TOOL};
//   auto strategy = std::make_shared<reflection::strategies::SinglePassStrategy>();
//   reflection::interfaces::Analyzers tools_only{
//       std::make_shared<reflection::analyzers::ToolAnalyzer>()};
//   rt::ReflectionResultPtr result = co_await pipeline.execute(request, strategy, tools_only);
//   // result->summary: "Found 0 issue(s); 0 improvement(s); confidence +0.25"
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/runtime/reflection/context/manager.hpp"
#include "korvel/runtime/reflection/interfaces/confidence_calculator.hpp"
#include "korvel/runtime/reflection/interfaces/improvement_generator.hpp"
#include "korvel/runtime/reflection/interfaces/issue_detector.hpp"
#include "korvel/runtime/reflection/interfaces/strategy.hpp"
#include "korvel/runtime/reflection/types/models.hpp"

namespace korvel::runtime::reflection::pipeline {

// The collaborators of a pipeline; each one left null is replaced by a new in-memory default of
// the pipeline's own.
struct ReflectionPipelineOptions {
  std::shared_ptr<context::InMemoryReflectionContextManager> context_manager{};
  std::shared_ptr<interfaces::IssueDetectorInterface> issue_detector{};
  std::shared_ptr<interfaces::ImprovementGeneratorInterface> improvement_generator{};
  std::shared_ptr<interfaces::ConfidenceCalculatorInterface> confidence_calculator{};
};

// Holds only its four collaborators, fixed at construction, so concurrent runs on one pipeline
// share nothing but them.
class ReflectionPipeline {
 public:
  explicit ReflectionPipeline(ReflectionPipelineOptions options = {});

  // Runs one reflection on `request`: the context, then `strategy` over `analyzers`, detection,
  // proposals and the adjustment, each awaited before the next. Answers a COMPLETED result with
  // an empty `reflection_id`, the request's execution id and type, and metrics (`analyzers_run`
  // counts every analyzer handed in). Any ordinary error on the way, a null `strategy` included
  // (RuntimeError, after the context was collected), gives instead a FAILED result whose summary
  // is "Pipeline failed: " + the error's message, with no issues or proposals and metrics holding
  // only the duration; so does a CancelledError a step raised while nobody cancelled the caller.
  // A cancel of the caller passes through. The caller keeps `request` and `analyzers` alive until
  // the task ends.
  async::Task<types::ReflectionResultPtr> execute(
      const types::ReflectionRequest& request,
      std::shared_ptr<interfaces::ReflectionStrategyInterface> strategy,
      const interfaces::Analyzers& analyzers) const;

  // "Found <n> issue(s); <m> improvement(s); confidence <c>", where <c> is the adjustment with a
  // sign and two decimals ("+0.25", "-0.00") or "unchanged" when it is exactly zero.
  static std::string build_summary(std::size_t issues, std::size_t improvements, double confidence);

 private:
  std::shared_ptr<context::InMemoryReflectionContextManager> context_manager_;
  std::shared_ptr<interfaces::IssueDetectorInterface> issue_detector_;
  std::shared_ptr<interfaces::ImprovementGeneratorInterface> improvement_generator_;
  std::shared_ptr<interfaces::ConfidenceCalculatorInterface> confidence_calculator_;
};

}  // namespace korvel::runtime::reflection::pipeline
