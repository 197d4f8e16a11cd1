// Judges the tool calls of an execution: the results whose "success" entry is present but not
// set are counted as failed, each lowering the score by 0.2 from 1.0 (unclamped). Without a tool
// context, or without calls, the finding is informational and counts no issue.
//
//   korvel::runtime::reflection::analyzers::ToolAnalyzer analyzer;
//   korvel::runtime::reflection::types::ReflectionContext context;
//   auto analysis = analyzer.analyze(context);  // co_await analysis: the result
//   // without that context: one informational finding, score 1.0
#pragma once

#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/runtime/reflection/interfaces/analyzer.hpp"
#include "korvel/runtime/reflection/types/models.hpp"

namespace korvel::runtime::reflection::analyzers {

// Stateless: one instance serves any number of analyses. `analyze` never suspends and examines
// any context it is given, whatever its type.
class ToolAnalyzer : public interfaces::ReflectionAnalyzerInterface {
 public:
  // "tool".
  std::string name() const override;
  // TOOL, MULTI_STEP, a new list per call.
  std::vector<types::ReflectionType> supported_types() const override;
  async::Task<types::AnalysisResult> analyze(const types::ReflectionContext& context) override;
};

}  // namespace korvel::runtime::reflection::analyzers
