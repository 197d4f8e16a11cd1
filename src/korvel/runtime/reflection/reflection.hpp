// Reflection in one include: the vocabulary (enumerations, errors, records), the in-memory
// stores (history, policy gate, counters, analyzer, result and strategy registries), the default
// analysis services (confidence calculator, context manager, improvement generator, issue
// detector), the pipeline, the facade and the list of the names the package offers. The
// interfaces, the other registries, the history contract and the configuration record are reached
// through their own headers.
//
//   #include "korvel/runtime/reflection/reflection.hpp"
//   namespace reflection = korvel::runtime::reflection;
//   reflection::InMemoryReflectionPolicyManager gate;
//   reflection::InMemoryReflectionHistoryManager history;
//   if (gate.should_reflect("run-7", reflection::ReflectionType::TOOL)) {
//     gate.record_reflection("run-7");
//   }
#pragma once

#include <string_view>
#include <vector>

#include "korvel/runtime/reflection/confidence/calculator.hpp"
#include "korvel/runtime/reflection/context/manager.hpp"
#include "korvel/runtime/reflection/detection/improvement_generator.hpp"
#include "korvel/runtime/reflection/detection/issue_detector.hpp"
#include "korvel/runtime/reflection/history/manager.hpp"
#include "korvel/runtime/reflection/observability.hpp"
#include "korvel/runtime/reflection/pipeline/pipeline.hpp"
#include "korvel/runtime/reflection/policies/manager.hpp"
#include "korvel/runtime/reflection/registry/analyzer_registry.hpp"
#include "korvel/runtime/reflection/registry/reflection_registry.hpp"
#include "korvel/runtime/reflection/registry/strategy_registry.hpp"
#include "korvel/runtime/reflection/runtime.hpp"
#include "korvel/runtime/reflection/types/types.hpp"

namespace korvel::runtime::reflection {

using types::ImprovementPriority;
using types::ImprovementType;
using types::IssueSeverity;
using types::IssueType;
using types::ReflectionStatus;
using types::ReflectionType;

using types::ReflectionAnalyzerError;
using types::ReflectionBudgetExceededError;
using types::ReflectionError;
using types::ReflectionNotFoundError;
using types::ReflectionStrategyError;
using types::ReflectionTimeoutError;

using types::AgentContext;
using types::AnalysisResult;
using types::ExecutionResult;
using types::GoalContext;
using types::ImprovementProposal;
using types::KnowledgeContext;
using types::MemoryContext;
using types::ReflectionChunk;
using types::ReflectionContext;
using types::ReflectionIssue;
using types::ReflectionMetrics;
using types::ReflectionPolicies;
using types::ReflectionRequest;
using types::ReflectionResult;
using types::ResourceUsage;
using types::ToolContext;
using types::TriggerRule;

using confidence::InMemoryConfidenceCalculator;
using context::InMemoryReflectionContextManager;
using detection::InMemoryImprovementGenerator;
using detection::InMemoryIssueDetector;
using history::InMemoryReflectionHistoryManager;
using pipeline::ReflectionPipeline;
using policies::InMemoryReflectionPolicyManager;
using registry::InMemoryAnalyzerRegistry;
using registry::InMemoryReflectionRegistry;
using registry::InMemoryStrategyRegistry;

// The names the package offers, in order: the vocabulary as `types::public_names()` lists it,
// then the analysis services and the stores.
const std::vector<std::string_view>& public_names();

}  // namespace korvel::runtime::reflection
