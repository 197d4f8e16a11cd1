// Judges whether an execution succeeded and produced output: one finding per failed check, the
// score falling by 0.3 per finding from 1.0.
//
//   korvel::runtime::reflection::analyzers::ReasoningAnalyzer analyzer;
//   korvel::runtime::reflection::types::ReflectionContext context;
//   auto analysis = analyzer.analyze(context);  // co_await analysis: the result
//   // findings {"Empty output — reasoning produced no results"}, score 0.7
#pragma once

#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/runtime/reflection/interfaces/analyzer.hpp"
#include "korvel/runtime/reflection/types/models.hpp"

namespace korvel::runtime::reflection::analyzers {

// Stateless: one instance serves any number of analyses. `analyze` never suspends and examines
// any context it is given, whatever its type.
class ReasoningAnalyzer : public interfaces::ReflectionAnalyzerInterface {
 public:
  // "reasoning".
  std::string name() const override;
  // SELF, CHAIN, a new list per call.
  std::vector<types::ReflectionType> supported_types() const override;
  async::Task<types::AnalysisResult> analyze(const types::ReflectionContext& context) override;
};

}  // namespace korvel::runtime::reflection::analyzers
