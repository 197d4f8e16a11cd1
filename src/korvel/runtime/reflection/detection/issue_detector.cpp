#include "korvel/runtime/reflection/detection/issue_detector.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "korvel/host/ids.hpp"

namespace korvel::runtime::reflection::detection {

using types::IssueSeverity;
using types::IssueType;
using types::ReflectionIssue;

namespace {
constexpr std::string_view kReview = "Review ";
constexpr std::string_view kAnalysis = " analysis: ";
}  // namespace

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
  // Every finding of one result shares its severity, so ordering the reporting results (stably,
  // by rank) and then writing their findings gives the issues in order without moving any.
  struct Reporting {
    const types::AnalysisResult* result;
    IssueSeverity severity;
  };
  std::vector<Reporting> reporting;
  reporting.reserve(analysis_results.size());
  std::size_t count = 0;
  for (const types::AnalysisResult& result : analysis_results) {
    if (result.issues_found <= 0) continue;
    reporting.push_back({&result, classify_severity(result.score)});
    count += result.findings.size();
  }
  // Members are declared from CRITICAL to INFO, so the enumerator order is the severity rank.
  std::stable_sort(reporting.begin(), reporting.end(), [](const Reporting& a, const Reporting& b) {
    return static_cast<int>(a.severity) < static_cast<int>(b.severity);
  });
  std::vector<ReflectionIssue> issues;
  issues.reserve(count);
  for (const auto& [result, severity] : reporting) {
    const IssueType type = map_analyzer_to_issue_type(result->analyzer_name);
    for (const std::string& finding : result->findings) {
      std::string recommendation;
      recommendation.reserve(kReview.size() + result->analyzer_name.size() + kAnalysis.size() +
                             finding.size());
      recommendation.append(kReview)
          .append(result->analyzer_name)
          .append(kAnalysis)
          .append(finding);
      issues.push_back(ReflectionIssue{.issue_id = host::uuid4(),
                                       .issue_type = type,
                                       .severity = severity,
                                       .category = result->analyzer_name,
                                       .description = finding,
                                       .evidence = finding,
                                       .recommendation = std::move(recommendation)});
    }
  }
  co_return issues;
}

}  // namespace korvel::runtime::reflection::detection
