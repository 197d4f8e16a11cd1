// Judges the steps of a multi-step execution (the "steps" list of its output): a step whose
// "depends_on" names no step of the list is reported, the score falling by 0.3 per report from
// 1.0 with no lower bound. A step is examined only when it and the element before it are maps;
// the first step never is.
//
//   korvel::runtime::reflection::analyzers::ChainAnalyzer analyzer;
//   korvel::runtime::reflection::types::ReflectionContext context;
//   auto analysis = analyzer.analyze(context);  // co_await analysis: the result
//   // no "steps": no findings, score 1.0
#pragma once

#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/runtime/reflection/interfaces/analyzer.hpp"
#include "korvel/runtime/reflection/types/models.hpp"

namespace korvel::runtime::reflection::analyzers {

// Stateless: one instance serves any number of analyses. `analyze` never suspends and examines
// any context it is given, whatever its type.
class ChainAnalyzer : public interfaces::ReflectionAnalyzerInterface {
 public:
  // "chain".
  std::string name() const override;
  // CHAIN, MULTI_STEP, a new list per call.
  std::vector<types::ReflectionType> supported_types() const override;
  async::Task<types::AnalysisResult> analyze(const types::ReflectionContext& context) override;
};

}  // namespace korvel::runtime::reflection::analyzers
