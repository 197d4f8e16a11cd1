#include "korvel/runtime/reflection/analyzers/reasoning.hpp"

#include <cstdint>
#include <utility>

#include "korvel/runtime/reflection/analyzers/internal/outcome_result.hpp"

namespace korvel::runtime::reflection::analyzers {

using types::AnalysisResult;
using types::ReflectionType;

std::string ReasoningAnalyzer::name() const { return "reasoning"; }

std::vector<ReflectionType> ReasoningAnalyzer::supported_types() const {
  return {ReflectionType::SELF, ReflectionType::CHAIN};
}

async::Task<AnalysisResult> ReasoningAnalyzer::analyze(const types::ReflectionContext& context) {
  const types::ExecutionResult& execution = context.execution_result;
  std::vector<std::string> findings;
  if (!execution.success) {
    findings.emplace_back("Execution failed — reasoning may have led to error");
  }
  // Only an empty map is empty output: an entry holding null or "" still counts.
  if (execution.output.empty()) {
    findings.emplace_back("Empty output — reasoning produced no results");
  }
  co_return internal::outcome_result(name(), context, std::move(findings),
                                     internal::lowered_by_three_tenths);
}

}  // namespace korvel::runtime::reflection::analyzers
