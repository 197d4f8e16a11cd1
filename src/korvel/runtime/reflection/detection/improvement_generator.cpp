#include "korvel/runtime/reflection/detection/improvement_generator.hpp"

#include <string>
#include <string_view>
#include <utility>

#include "korvel/host/ids.hpp"

namespace korvel::runtime::reflection::detection {

using types::ImprovementPriority;
using types::ImprovementType;
using types::IssueSeverity;
using types::IssueType;

// Each switch names every member; the value after it answers for a number outside the
// enumeration, which only a cast can produce.

ImprovementType InMemoryImprovementGenerator::map_issue_to_improvement(IssueType issue_type) {
  switch (issue_type) {
    case IssueType::REASONING:
      return ImprovementType::REASONING;
    case IssueType::TOOL_USAGE:
      return ImprovementType::TOOL_SELECTION;
    case IssueType::KNOWLEDGE_USAGE:
      return ImprovementType::KNOWLEDGE_RETRIEVAL;
    case IssueType::MEMORY_USAGE:
      return ImprovementType::MEMORY_USAGE;
    case IssueType::ERROR_HANDLING:
      return ImprovementType::ERROR_HANDLING;
    case IssueType::EFFICIENCY:
      return ImprovementType::EFFICIENCY;
    case IssueType::QUALITY:
    case IssueType::CONSISTENCY:
      return ImprovementType::QUALITY;
  }
  return ImprovementType::QUALITY;
}

ImprovementPriority InMemoryImprovementGenerator::map_severity_to_priority(IssueSeverity severity) {
  switch (severity) {
    case IssueSeverity::CRITICAL:
      return ImprovementPriority::CRITICAL;
    case IssueSeverity::HIGH:
      return ImprovementPriority::HIGH;
    case IssueSeverity::MEDIUM:
      return ImprovementPriority::MEDIUM;
    case IssueSeverity::LOW:
    case IssueSeverity::INFO:
      return ImprovementPriority::LOW;
  }
  return ImprovementPriority::MEDIUM;
}

double InMemoryImprovementGenerator::estimate_impact(IssueSeverity severity) {
  switch (severity) {
    case IssueSeverity::CRITICAL:
      return 0.9;
    case IssueSeverity::HIGH:
      return 0.7;
    case IssueSeverity::MEDIUM:
      return 0.5;
    case IssueSeverity::LOW:
      return 0.3;
    case IssueSeverity::INFO:
      return 0.1;
  }
  return 0.5;
}

async::Task<std::vector<types::ImprovementProposal>> InMemoryImprovementGenerator::generate(
    const std::vector<types::ReflectionIssue>& issues,
    const types::ReflectionContext& /*context*/) {
  std::vector<types::ImprovementProposal> proposals;
  proposals.reserve(issues.size());
  constexpr std::string_view address = "Address ";
  constexpr std::string_view issue_colon = " issue: ";
  for (const types::ReflectionIssue& issue : issues) {
    std::string description;
    description.reserve(address.size() + issue.category.size() + issue_colon.size() +
                        issue.description.size());
    description.append(address)
        .append(issue.category)
        .append(issue_colon)
        .append(issue.description);
    proposals.push_back(
        types::ImprovementProposal{.proposal_id = host::uuid4(),
                                   .issue_id = issue.issue_id,
                                   .improvement_type = map_issue_to_improvement(issue.issue_type),
                                   .priority = map_severity_to_priority(issue.severity),
                                   .description = std::move(description),
                                   .rationale = issue.recommendation,
                                   .estimated_impact = estimate_impact(issue.severity)});
  }
  co_return proposals;
}

}  // namespace korvel::runtime::reflection::detection
