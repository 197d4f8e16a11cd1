// The default issue detector: every finding of every analysis result that reports issues
// becomes one issue, typed by the analyzer's name and graded by its score, most severe first.
//
//   namespace rt = korvel::runtime::reflection::types;
//   korvel::runtime::reflection::detection::InMemoryIssueDetector detector;
//   std::vector<rt::AnalysisResult> results{{.analyzer_name = "error",
//                                            .reflection_type = rt::ReflectionType::ERROR,
//                                            .findings = {"Execution did not succeed"},
//                                            .issues_found = 1,
//                                            .score = 0.3}};
//   rt::ReflectionContext context;
//   auto detection = detector.detect(results, context);  // co_await: one HIGH ERROR_HANDLING issue
#pragma once

#include <string_view>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/runtime/reflection/interfaces/issue_detector.hpp"
#include "korvel/runtime/reflection/types/models.hpp"

namespace korvel::runtime::reflection::detection {

// Stateless; `detect` never suspends and reads neither its context nor anything beyond each
// result's name, issue count, score and findings.
class InMemoryIssueDetector : public interfaces::IssueDetectorInterface {
 public:
  // One issue per finding of each result whose `issues_found` is above 0 (a result with no
  // findings gives none), each with a fresh id; stably sorted CRITICAL first, INFO last.
  async::Task<std::vector<types::ReflectionIssue>> detect(
      const std::vector<types::AnalysisResult>& analysis_results,
      const types::ReflectionContext& context) override;

  // The first of score <= 0.2 CRITICAL, <= 0.5 HIGH, <= 0.7 MEDIUM, <= 0.9 LOW; INFO above 0.9
  // and for NaN.
  static types::IssueSeverity classify_severity(double score);

  // "reasoning", "tool", "knowledge", "memory", "error", "chain" (exact, case-sensitive) to
  // REASONING, TOOL_USAGE, KNOWLEDGE_USAGE, MEMORY_USAGE, ERROR_HANDLING, CONSISTENCY; any other
  // name to QUALITY.
  static types::IssueType map_analyzer_to_issue_type(std::string_view analyzer_name);
};

}  // namespace korvel::runtime::reflection::detection
