#include "korvel/runtime/reflection/analyzers/error.hpp"

#include <cstdint>
#include <utility>

#include "korvel/runtime/reflection/analyzers/internal/outcome_result.hpp"

namespace korvel::runtime::reflection::analyzers {

using types::AnalysisResult;
using types::ReflectionType;

std::string ErrorAnalyzer::name() const { return "error"; }

std::vector<ReflectionType> ErrorAnalyzer::supported_types() const {
  return {ReflectionType::ERROR, ReflectionType::FINAL};
}

async::Task<AnalysisResult> ErrorAnalyzer::analyze(const types::ReflectionContext& context) {
  const types::ExecutionResult& execution = context.execution_result;
  std::vector<std::string> findings;
  if (execution.error && !execution.error->empty()) {
    findings.push_back("Execution error: " + *execution.error);
  }
  if (!execution.success) findings.emplace_back("Execution did not succeed");
  co_return internal::outcome_result(name(), context, std::move(findings),
                                     [](std::int64_t count) { return count == 0 ? 1.0 : 0.3; });
}

}  // namespace korvel::runtime::reflection::analyzers
