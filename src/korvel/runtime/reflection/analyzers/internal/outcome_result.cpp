#include "korvel/runtime/reflection/analyzers/internal/outcome_result.hpp"

#include <utility>

namespace korvel::runtime::reflection::analyzers::internal {

types::AnalysisResult outcome_result(std::string analyzer_name,
                                     const types::ReflectionContext& context,
                                     std::vector<std::string> findings,
                                     double (*score_of)(std::int64_t count)) {
  const auto count = static_cast<std::int64_t>(findings.size());
  return types::AnalysisResult{.analyzer_name = std::move(analyzer_name),
                               .reflection_type = context.reflection_type,
                               .findings = std::move(findings),
                               .issues_found = count,
                               .score = score_of(count)};
}

double lowered_by_three_tenths(std::int64_t count) {
  return 1.0 - 0.3 * static_cast<double>(count);
}

}  // namespace korvel::runtime::reflection::analyzers::internal
