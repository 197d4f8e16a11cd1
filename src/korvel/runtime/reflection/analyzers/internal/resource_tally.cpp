#include "korvel/runtime/reflection/analyzers/internal/resource_tally.hpp"

#include <utility>

#include "korvel/host/errors.hpp"

namespace korvel::runtime::reflection::analyzers::internal {

types::AnalysisResult absent_resource(std::string analyzer_name,
                                      const types::ReflectionContext& context,
                                      const ResourceTexts& texts) {
  return types::AnalysisResult{.analyzer_name = std::move(analyzer_name),
                               .reflection_type = context.reflection_type,
                               .findings = {texts.no_context},
                               .issues_found = 0,
                               .score = 1.0};
}

types::AnalysisResult resource_result(std::string analyzer_name,
                                      const types::ReflectionContext& context,
                                      const ResourceTexts& texts, bool no_requests,
                                      std::int64_t counted) {
  std::vector<std::string> findings;
  if (no_requests) findings.emplace_back(texts.no_requests);
  if (counted > 0) findings.push_back(std::to_string(counted) + texts.count_suffix);
  return types::AnalysisResult{.analyzer_name = std::move(analyzer_name),
                               .reflection_type = context.reflection_type,
                               .findings = std::move(findings),
                               .issues_found = counted,
                               .score = 1.0 - texts.weight * static_cast<double>(counted)};
}

std::int64_t count_unset(const std::vector<Value>& results, const char* key, bool missing_counts) {
  std::int64_t count = 0;
  for (const Value& result : results) {
    if (!result.is_object()) {
      throw host::TypeError(std::string("a result must be a map, not ") + result.type_name());
    }
    const auto found = result.find(key);
    if (found == result.end() ? missing_counts : !host::truthy(*found)) ++count;
  }
  return count;
}

}  // namespace korvel::runtime::reflection::analyzers::internal
