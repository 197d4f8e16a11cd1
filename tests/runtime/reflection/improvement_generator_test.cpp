#include "korvel/runtime/reflection/detection/improvement_generator.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/host/enum.hpp"
#include "korvel/host/regex.hpp"

namespace korvel::runtime::reflection::detection {
namespace {

using types::ImprovementPriority;
using types::ImprovementProposal;
using types::ImprovementType;
using types::IssueSeverity;
using types::IssueType;
using types::ReflectionIssue;

TEST(ReflectionImprovementProposals, TypePriorityAndImpactFollowTheIssue) {
  const struct {
    IssueType issue;
    ImprovementType improvement;
  } types_cases[] = {
      {IssueType::REASONING, ImprovementType::REASONING},
      {IssueType::TOOL_USAGE, ImprovementType::TOOL_SELECTION},
      {IssueType::KNOWLEDGE_USAGE, ImprovementType::KNOWLEDGE_RETRIEVAL},
      {IssueType::MEMORY_USAGE, ImprovementType::MEMORY_USAGE},
      {IssueType::ERROR_HANDLING, ImprovementType::ERROR_HANDLING},
      {IssueType::EFFICIENCY, ImprovementType::EFFICIENCY},
      {IssueType::QUALITY, ImprovementType::QUALITY},
      {IssueType::CONSISTENCY, ImprovementType::QUALITY},
  };
  ASSERT_EQ(std::size(types_cases), members<IssueType>().size());
  for (const auto& c : types_cases) {
    SCOPED_TRACE(to_string(c.issue));
    EXPECT_EQ(InMemoryImprovementGenerator::map_issue_to_improvement(c.issue), c.improvement);
  }

  const struct {
    IssueSeverity severity;
    ImprovementPriority priority;
    double impact;
  } severity_cases[] = {
      {IssueSeverity::CRITICAL, ImprovementPriority::CRITICAL, 0.9},
      {IssueSeverity::HIGH, ImprovementPriority::HIGH, 0.7},
      {IssueSeverity::MEDIUM, ImprovementPriority::MEDIUM, 0.5},
      {IssueSeverity::LOW, ImprovementPriority::LOW, 0.3},
      {IssueSeverity::INFO, ImprovementPriority::LOW, 0.1},
  };
  ASSERT_EQ(std::size(severity_cases), members<IssueSeverity>().size());
  for (const auto& c : severity_cases) {
    SCOPED_TRACE(to_string(c.severity));
    EXPECT_EQ(InMemoryImprovementGenerator::map_severity_to_priority(c.severity), c.priority);
    EXPECT_EQ(InMemoryImprovementGenerator::estimate_impact(c.severity), c.impact);
  }
}

TEST(ReflectionImprovementProposals, OneProposalPerIssueInTheIssuesOrder) {
  InMemoryImprovementGenerator generator;
  const types::ReflectionContext context;
  EXPECT_TRUE(async::run(generator.generate({}, context)).empty());

  const ReflectionIssue same{.issue_id = "i-3",
                             .issue_type = IssueType::CONSISTENCY,
                             .severity = IssueSeverity::INFO,
                             .category = "chain",
                             .description = "Step 'b' depends on missing step 'x'",
                             .evidence = "ignored",
                             .recommendation = "Review chain analysis: Step 'b' ...",
                             .metadata = Value{{"ignored", true}}};
  const std::vector<ReflectionIssue> issues{
      {.issue_id = "i-1",
       .issue_type = IssueType::TOOL_USAGE,
       .severity = IssueSeverity::CRITICAL,
       .category = "tool",
       .description = "Execution did not succeed",
       .recommendation = "Retry"},
      {.issue_id = "i-2", .severity = IssueSeverity::LOW, .description = "No output"},
      same,
      same,
  };
  const std::vector<ReflectionIssue> before = issues;
  const std::vector<ImprovementProposal> proposals =
      async::run(generator.generate(issues, context));
  EXPECT_EQ(issues, before);
  ASSERT_EQ(proposals.size(), 4u);

  EXPECT_EQ(proposals[0],
            (ImprovementProposal{.proposal_id = proposals[0].proposal_id,
                                 .issue_id = "i-1",
                                 .improvement_type = ImprovementType::TOOL_SELECTION,
                                 .priority = ImprovementPriority::CRITICAL,
                                 .description = "Address tool issue: Execution did not succeed",
                                 .rationale = "Retry",
                                 .estimated_impact = 0.9}));
  // An empty category leaves two blanks in a row; an empty recommendation is the rationale.
  EXPECT_EQ(proposals[1].description, "Address  issue: No output");
  EXPECT_EQ(proposals[1].rationale, "");
  EXPECT_EQ(proposals[1].improvement_type, ImprovementType::QUALITY);
  EXPECT_EQ(proposals[1].estimated_impact, 0.3);
  EXPECT_EQ(proposals[2].issue_id, "i-3");
  EXPECT_EQ(proposals[2].priority, ImprovementPriority::LOW);
  EXPECT_EQ(proposals[2].estimated_impact, 0.1);
  EXPECT_EQ(proposals[2].rationale, same.recommendation);
  EXPECT_TRUE(proposals[2].metadata.is_object() && proposals[2].metadata.empty());

  // Identical issues give proposals that differ only in their fresh ids.
  ImprovementProposal twin = proposals[3];
  twin.proposal_id = proposals[2].proposal_id;
  EXPECT_EQ(twin, proposals[2]);
  const host::Regex uuid4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> ids;
  for (const ImprovementProposal& proposal : proposals) {
    EXPECT_TRUE(uuid4.fullmatch(proposal.proposal_id)) << proposal.proposal_id;
    ids.insert(proposal.proposal_id);
  }
  EXPECT_EQ(ids.size(), proposals.size());
}

}  // namespace
}  // namespace korvel::runtime::reflection::detection
