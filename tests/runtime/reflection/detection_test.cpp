#include "korvel/runtime/reflection/detection/issue_detector.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/host/regex.hpp"

namespace korvel::runtime::reflection::detection {
namespace {

using types::AnalysisResult;
using types::IssueSeverity;
using types::IssueType;
using types::ReflectionIssue;

std::vector<ReflectionIssue> detect(const std::vector<AnalysisResult>& results) {
  InMemoryIssueDetector detector;
  const types::ReflectionContext context;
  return async::run(detector.detect(results, context));
}

AnalysisResult result_of(std::string name, std::int64_t issues, double score,
                         std::vector<std::string> findings) {
  return AnalysisResult{.analyzer_name = std::move(name),
                        .findings = std::move(findings),
                        .issues_found = issues,
                        .score = score};
}

TEST(ReflectionIssueDetection, GradesScoresAtInclusiveThresholds) {
  const struct {
    double score;
    IssueSeverity severity;
  } cases[] = {
      {-0.5, IssueSeverity::CRITICAL},
      {0.2, IssueSeverity::CRITICAL},
      {0.5, IssueSeverity::HIGH},
      {0.7, IssueSeverity::MEDIUM},
      {1.0 - 0.3, IssueSeverity::MEDIUM},
      {0.9, IssueSeverity::LOW},
      {0.91, IssueSeverity::INFO},
      {1.0, IssueSeverity::INFO},
      {std::numeric_limits<double>::quiet_NaN(), IssueSeverity::INFO},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.score);
    EXPECT_EQ(InMemoryIssueDetector::classify_severity(c.score), c.severity);
  }
}

TEST(ReflectionIssueDetection, TypesIssuesByTheExactAnalyzerName) {
  const struct {
    const char* name;
    IssueType type;
  } cases[] = {
      {"reasoning", IssueType::REASONING},
      {"tool", IssueType::TOOL_USAGE},
      {"knowledge", IssueType::KNOWLEDGE_USAGE},
      {"memory", IssueType::MEMORY_USAGE},
      {"error", IssueType::ERROR_HANDLING},
      {"chain", IssueType::CONSISTENCY},
      {"Tool", IssueType::QUALITY},
      {" tool", IssueType::QUALITY},
      {"tools", IssueType::QUALITY},
      {"", IssueType::QUALITY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(InMemoryIssueDetector::map_analyzer_to_issue_type(c.name), c.type);
  }
}

TEST(ReflectionIssueDetection, MakesOneIssuePerFindingOfEachReportingResult) {
  EXPECT_TRUE(detect({}).empty());
  EXPECT_TRUE(detect({result_of("tool", 0, 0.1, {"a", "b"})}).empty());
  EXPECT_EQ(detect({result_of("tool", 1, 0.1, {"a", "b"})}).size(), 2u);
  EXPECT_EQ(detect({result_of("tool", 3, 0.1, {"a"})}).size(), 1u);
  EXPECT_TRUE(detect({result_of("tool", 2, 0.1, {})}).empty());

  const auto issues = detect({result_of("error", 1, 0.7, {"Execution did not succeed"})});
  ASSERT_EQ(issues.size(), 1u);
  const ReflectionIssue& issue = issues[0];
  EXPECT_EQ(issue.issue_type, IssueType::ERROR_HANDLING);
  EXPECT_EQ(issue.severity, IssueSeverity::MEDIUM);
  EXPECT_EQ(issue.category, "error");
  EXPECT_EQ(issue.description, "Execution did not succeed");
  EXPECT_EQ(issue.evidence, "Execution did not succeed");
  EXPECT_EQ(issue.recommendation, "Review error analysis: Execution did not succeed");
  EXPECT_TRUE(issue.metadata.is_object() && issue.metadata.empty());
  const host::Regex uuid4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  EXPECT_TRUE(uuid4.fullmatch(issue.issue_id)) << issue.issue_id;
}

TEST(ReflectionIssueDetection, OrdersMostSevereFirstKeepingTheOrderOfEquals) {
  const auto issues = detect({
      result_of("memory", 2, 0.8, {"m1", "m2"}),
      result_of("reasoning", 1, 1.0, {"r1"}),
      result_of("error", 1, 0.1, {"e1"}),
      result_of("tool", 1, 0.9, {"same"}),
      result_of("tool", 1, 0.9, {"same"}),
  });
  std::vector<std::string> order;
  std::set<std::string> ids;
  for (const auto& issue : issues) {
    order.push_back(issue.description + ":" + std::string(to_string(issue.severity)));
    ids.insert(issue.issue_id);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"e1:critical", "m1:low", "m2:low", "same:low",
                                             "same:low", "r1:info"}));
  EXPECT_EQ(ids.size(), issues.size());
}

}  // namespace
}  // namespace korvel::runtime::reflection::detection
