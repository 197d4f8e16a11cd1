// The records prompt composition produces, from one rendered section to the finished result.
//
// A component renders a `PromptSegment`; the composer joins segments into a `RawPrompt` and
// records a `SourceEntry` per component in a `SourceMap`; the bundle builder turns both into the
// `PromptBundle` a prompt request returns. Records are plain values: nothing here checks a field.
//
//   PromptSegment segment{.component_name = "system_prompt", .content = "Be brief.",
//                         .role = "system", .priority = 20, .token_estimate = 2};
//   SourceMap sources;
//   sources.insert_or_assign("system_prompt", SourceEntry{.component = "system_prompt"});
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/describe/class.hpp>

#include "korvel/host/ordered_map.hpp"
#include "korvel/host/record.hpp"
#include "korvel/host/value.hpp"

namespace korvel::runtime::prompt {

// One section of a prompt, rendered by one component.
struct PromptSegment {
  std::string component_name{};
  std::string content{};
  std::optional<std::string> role{};
  std::int64_t priority = 100;  // ascending priority orders the sections
  std::int64_t token_estimate = 0;
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(PromptSegment, (),
                      (component_name, content, role, priority, token_estimate, metadata))
KORVEL_RECORD_EQUALITY(PromptSegment)

// Token accounting of a finished prompt; the bundle builder sets `total_tokens` only.
struct TokenEstimation {
  std::int64_t total_tokens = 0;
  std::int64_t system_tokens = 0;
  std::int64_t developer_tokens = 0;
  std::int64_t memory_tokens = 0;
  std::int64_t knowledge_tokens = 0;
  std::int64_t tool_tokens = 0;
  std::int64_t conversation_tokens = 0;
  std::int64_t user_tokens = 0;
  std::int64_t output_instruction_tokens = 0;

  bool operator==(const TokenEstimation&) const = default;
};
BOOST_DESCRIBE_STRUCT(TokenEstimation, (),
                      (total_tokens, system_tokens, developer_tokens, memory_tokens,
                       knowledge_tokens, tool_tokens, conversation_tokens, user_tokens,
                       output_instruction_tokens))

// Where one component's section came from.
struct SourceEntry {
  std::string component{};
  std::int64_t token_estimate = 0;
  std::int64_t content_hash = 0;  // equal texts give equal values within one process
  std::optional<std::string> content_preview{};
  std::optional<std::string> position{};

  bool operator==(const SourceEntry&) const = default;
};
BOOST_DESCRIBE_STRUCT(SourceEntry, (),
                      (component, token_estimate, content_hash, content_preview, position))

// Component name -> its source entry, in the order the components rendered.
using SourceMap = host::OrderedMap<std::string, SourceEntry>;

// Counts about the context behind a finished prompt.
struct ContextSummary {
  std::int64_t memory_items_count = 0;
  std::int64_t knowledge_chunks_count = 0;
  std::int64_t tools_available = 0;
  std::int64_t conversation_messages = 0;
  std::int64_t safety_rules_count = 0;
  std::optional<std::string> output_format{};
  std::int64_t memory_tokens_used = 0;
  std::int64_t knowledge_tokens_used = 0;
  std::int64_t tool_tokens_used = 0;
  std::int64_t conversation_tokens_used = 0;

  bool operator==(const ContextSummary&) const = default;
};
BOOST_DESCRIBE_STRUCT(ContextSummary, (),
                      (memory_items_count, knowledge_chunks_count, tools_available,
                       conversation_messages, safety_rules_count, output_format, memory_tokens_used,
                       knowledge_tokens_used, tool_tokens_used, conversation_tokens_used))

// The effect of token optimisation on a finished prompt.
struct OptimizationImpact {
  std::int64_t tokens_before = 0;
  std::int64_t tokens_after = 0;
  std::int64_t tokens_saved = 0;
  std::string quality_impact{};
  std::vector<std::string> components_trimmed{};
  std::vector<std::string> components_preserved{};

  bool operator==(const OptimizationImpact&) const = default;
};
BOOST_DESCRIBE_STRUCT(OptimizationImpact, (),
                      (tokens_before, tokens_after, tokens_saved, quality_impact,
                       components_trimmed, components_preserved))

// The composed prompt: its text, its message list (always empty from the composer), the number
// of sections joined and the sum of their estimates.
struct RawPrompt {
  std::string content{};
  std::vector<Value> messages{};
  std::int64_t segment_count = 0;
  std::int64_t token_estimate = 0;
};
BOOST_DESCRIBE_STRUCT(RawPrompt, (), (content, messages, segment_count, token_estimate))
KORVEL_RECORD_EQUALITY(RawPrompt)

// The result of a prompt request.
struct PromptBundle {
  std::string final_prompt{};
  std::vector<Value> messages{};
  std::int64_t component_count = 0;
  std::vector<std::string> components_used{};
  TokenEstimation token_estimation{};
  double composition_time_ms = 0.0;
  std::vector<std::string> transformers_applied{};
  std::vector<std::string> optimizations_applied{};
  bool validation_passed = true;
  std::vector<std::string> validation_warnings{};
  SourceMap source_mapping{};
  ContextSummary context_summary{};
  std::optional<OptimizationImpact> optimization_impact{};
  Value extensions = Value::object();
};
BOOST_DESCRIBE_STRUCT(PromptBundle, (),
                      (final_prompt, messages, component_count, components_used, token_estimation,
                       composition_time_ms, transformers_applied, optimizations_applied,
                       validation_passed, validation_warnings, source_mapping, context_summary,
                       optimization_impact, extensions))
KORVEL_RECORD_EQUALITY(PromptBundle)

}  // namespace korvel::runtime::prompt
