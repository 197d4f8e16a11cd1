// Judges whether an execution reported an error or failed: one finding per condition, score 1.0
// without findings and 0.3 with any.
//
//   korvel::runtime::reflection::analyzers::ErrorAnalyzer analyzer;
//   korvel::runtime::reflection::types::ReflectionContext context;
//   auto analysis = analyzer.analyze(context);  // co_await analysis: the result
//   // no findings, score 1.0
#pragma once

#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/runtime/reflection/interfaces/analyzer.hpp"
#include "korvel/runtime/reflection/types/models.hpp"

namespace korvel::runtime::reflection::analyzers {

// Stateless: one instance serves any number of analyses. `analyze` never suspends and examines
// any context it is given, whatever its type.
class ErrorAnalyzer : public interfaces::ReflectionAnalyzerInterface {
 public:
  // "error".
  std::string name() const override;
  // ERROR, FINAL, a new list per call.
  std::vector<types::ReflectionType> supported_types() const override;
  async::Task<types::AnalysisResult> analyze(const types::ReflectionContext& context) override;
};

}  // namespace korvel::runtime::reflection::analyzers
