// The default improvement generator: one proposal per issue, its type from the issue's type, its
// priority and estimated impact from the issue's severity, its texts from the issue.
//
//   namespace rt = korvel::runtime::reflection::types;
//   korvel::runtime::reflection::detection::InMemoryImprovementGenerator generator;
//   std::vector<rt::ReflectionIssue> issues{{.issue_type = rt::IssueType::TOOL_USAGE,
//                                            .severity = rt::IssueSeverity::HIGH,
//                                            .category = "tool",
//                                            .description = "1 tool call(s) failed"}};
//   rt::ReflectionContext context;
//   auto proposals = co_await generator.generate(issues, context);
//   // one TOOL_SELECTION proposal, priority HIGH, impact 0.7,
//   // "Address tool issue: 1 tool call(s) failed"
#pragma once

#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/runtime/reflection/interfaces/improvement_generator.hpp"
#include "korvel/runtime/reflection/types/models.hpp"

namespace korvel::runtime::reflection::detection {

// Stateless; `generate` never suspends and reads no context.
class InMemoryImprovementGenerator : public interfaces::ImprovementGeneratorInterface {
 public:
  // One proposal per issue, in the issues' order, each with a fresh id: the issue's id,
  // "Address <category> issue: <description>", the issue's recommendation as the rationale, no
  // metadata. The issues are left unchanged.
  async::Task<std::vector<types::ImprovementProposal>> generate(
      const std::vector<types::ReflectionIssue>& issues,
      const types::ReflectionContext& context) override;

  // TOOL_USAGE to TOOL_SELECTION, KNOWLEDGE_USAGE to KNOWLEDGE_RETRIEVAL, CONSISTENCY to QUALITY,
  // the others to the type of the same name.
  static types::ImprovementType map_issue_to_improvement(types::IssueType issue_type);

  // INFO to LOW, the others to the priority of the same name.
  static types::ImprovementPriority map_severity_to_priority(types::IssueSeverity severity);

  // CRITICAL 0.9, HIGH 0.7, MEDIUM 0.5, LOW 0.3, INFO 0.1.
  static double estimate_impact(types::IssueSeverity severity);
};

}  // namespace korvel::runtime::reflection::detection
