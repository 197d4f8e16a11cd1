#include "korvel/runtime/reflection/detection/issue_detector.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "korvel/host/ids.hpp"

namespace korvel::runtime::reflection::detection {

using types::IssueSeverity;
using types::IssueType;
using types::ReflectionIssue;

IssueSeverity InMemoryIssueDetector::classify_severity(double score) {
  if (score <= 0.2) return IssueSeverity::CRITICAL;
  if (score <= 0.5) return IssueSeverity::HIGH;
  if (score <= 0.7) return IssueSeverity::MEDIUM;
  if (score <= 0.9) return IssueSeverity::LOW;
  return IssueSeverity::INFO;  // also NaN, which compares false with every threshold
}

IssueType InMemoryIssueDetector::map_analyzer_to_issue_type(std::string_view analyzer_name) {
  static constexpr std::array<std::pair<std::string_view, IssueType>, 6> table{{
      {"reasoning", IssueType::REASONING},
      {"tool", IssueType::TOOL_USAGE},
      {"knowledge", IssueType::KNOWLEDGE_USAGE},
      {"memory", IssueType::MEMORY_USAGE},
      {"error", IssueType::ERROR_HANDLING},
      {"chain", IssueType::CONSISTENCY},
  }};
  for (const auto& [name, type] : table) {
    if (name == analyzer_name) return type;
  }
  return IssueType::QUALITY;
}

async::Task<std::vector<ReflectionIssue>> InMemoryIssueDetector::detect(
    const std::vector<types::AnalysisResult>& analysis_results,
    const types::ReflectionContext& /*context*/) {
  std::vector<ReflectionIssue> issues;
  for (const types::AnalysisResult& result : analysis_results) {
    if (result.issues_found <= 0) continue;
    const IssueSeverity severity = classify_severity(result.score);
    const IssueType type = map_analyzer_to_issue_type(result.analyzer_name);
    for (const std::string& finding : result.findings) {
      issues.push_back(ReflectionIssue{
          .issue_id = host::uuid4(),
          .issue_type = type,
          .severity = severity,
          .category = result.analyzer_name,
          .description = finding,
          .evidence = finding,
          .recommendation = "Review " + result.analyzer_name + " analysis: " + finding});
    }
  }
  // Members are declared from CRITICAL to INFO, so the enumerator order is the severity rank.
  std::stable_sort(issues.begin(), issues.end(), [](const auto& a, const auto& b) {
    return static_cast<int>(a.severity) < static_cast<int>(b.severity);
  });
  co_return issues;
}

}  // namespace korvel::runtime::reflection::detection
