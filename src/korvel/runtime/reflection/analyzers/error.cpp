#include "korvel/runtime/reflection/analyzers/error.hpp"

#include <cstdint>
#include <utility>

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
  const auto count = static_cast<std::int64_t>(findings.size());
  co_return AnalysisResult{.analyzer_name = name(),
                           .reflection_type = context.reflection_type,
                           .findings = std::move(findings),
                           .issues_found = count,
                           .score = count == 0 ? 1.0 : 0.3};
}

}  // namespace korvel::runtime::reflection::analyzers
