// The closed vocabulary of reflection, the after-the-fact examination of one execution: what a
// reflection examines, how it ended, what kind of problem an issue is and how grave, and what kind
// of improvement a proposal is and how urgent.
//
// Each member's text is its name in lower case. Members compare only with members of their own
// enumeration; outside text becomes a member through `parse` (ValueError for an unknown text) at
// the edge, and `to_string(member) == text` is the text comparison.
//
//   using namespace korvel::runtime::reflection::types;
//   korvel::to_string(ReflectionType::MULTI_STEP);           // "multi_step"
//   korvel::parse<ReflectionType>("tool");                   // ReflectionType::TOOL
//   korvel::members<IssueSeverity>();                        // CRITICAL, HIGH, MEDIUM, LOW, INFO
//   korvel::host::parse_name<IssueType>("TOOL_USAGE");       // IssueType::TOOL_USAGE
#pragma once

#include <boost/describe/enum.hpp>

#include "korvel/host/enum.hpp"
#include "korvel/host/enum_name.hpp"

namespace korvel::runtime::reflection::types {

using korvel::host::operators::operator<<;

// The aspect of an execution a reflection examines. Analyzers list the types they serve; a
// context scoped for a type keeps only the sub-contexts that type uses.
enum class ReflectionType {
  SELF,
  INTERMEDIATE,
  FINAL,
  ERROR,
  TOOL,
  KNOWLEDGE,
  MEMORY,
  CHAIN,
  MULTI_STEP
};
BOOST_DESCRIBE_ENUM(ReflectionType, SELF, INTERMEDIATE, FINAL, ERROR, TOOL, KNOWLEDGE, MEMORY,
                    CHAIN, MULTI_STEP)

// How a reflection ended. PENDING is only the default of a new result; nothing sets RUNNING or
// TIMEOUT. A reflection refused by the policy gate is CANCELLED.
enum class ReflectionStatus { PENDING, RUNNING, COMPLETED, FAILED, TIMEOUT, CANCELLED };
BOOST_DESCRIBE_ENUM(ReflectionStatus, PENDING, RUNNING, COMPLETED, FAILED, TIMEOUT, CANCELLED)

// The kind of problem an issue is, given by the analyzer that reported it.
enum class IssueType {
  REASONING,
  TOOL_USAGE,
  KNOWLEDGE_USAGE,
  MEMORY_USAGE,
  ERROR_HANDLING,
  EFFICIENCY,
  QUALITY,
  CONSISTENCY
};
BOOST_DESCRIBE_ENUM(IssueType, REASONING, TOOL_USAGE, KNOWLEDGE_USAGE, MEMORY_USAGE, ERROR_HANDLING,
                    EFFICIENCY, QUALITY, CONSISTENCY)

// How grave an issue is. The declared order is the order of gravity, most severe first.
enum class IssueSeverity { CRITICAL, HIGH, MEDIUM, LOW, INFO };
BOOST_DESCRIBE_ENUM(IssueSeverity, CRITICAL, HIGH, MEDIUM, LOW, INFO)

// The kind of improvement a proposal is (there is no consistency member).
enum class ImprovementType {
  REASONING,
  TOOL_SELECTION,
  KNOWLEDGE_RETRIEVAL,
  MEMORY_USAGE,
  ERROR_HANDLING,
  EFFICIENCY,
  QUALITY
};
BOOST_DESCRIBE_ENUM(ImprovementType, REASONING, TOOL_SELECTION, KNOWLEDGE_RETRIEVAL, MEMORY_USAGE,
                    ERROR_HANDLING, EFFICIENCY, QUALITY)

// How urgent a proposal is (there is no info member).
enum class ImprovementPriority { CRITICAL, HIGH, MEDIUM, LOW };
BOOST_DESCRIBE_ENUM(ImprovementPriority, CRITICAL, HIGH, MEDIUM, LOW)

}  // namespace korvel::runtime::reflection::types
