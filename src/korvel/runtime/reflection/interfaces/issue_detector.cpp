#include "korvel/runtime/reflection/interfaces/issue_detector.hpp"

namespace korvel::runtime::reflection::interfaces {

async::Task<std::vector<types::ReflectionIssue>> IssueDetectorInterface::detect(
    const std::vector<types::AnalysisResult>& /*analysis_results*/,
    const types::ReflectionContext& /*context*/) {
  co_return std::vector<types::ReflectionIssue>{};
}

}  // namespace korvel::runtime::reflection::interfaces
