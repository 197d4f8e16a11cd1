// The typed input of prompt composition: `PromptContext` and the records of its optional parts.
//
// `runtime` is the caller's runtime context, read by attribute (null when there is none);
// components look values up by name there. Every other part is optional and read by the
// component that renders it. Records are plain values: no count is kept in step with its list.
//
//   PromptContext context{.runtime = request,   // a host::AttributeObject
//                         .knowledge = KnowledgeContext{.chunks = {{.content = "Paris ..."}}},
//                         .capability = "chat"};
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/describe/class.hpp>

#include "korvel/host/attributes.hpp"
#include "korvel/host/record.hpp"
#include "korvel/host/timestamp.hpp"
#include "korvel/host/value.hpp"
#include "korvel/runtime/model/contracts/messages.hpp"

namespace korvel::runtime::prompt {

// One memory offered to the prompt. The memory section reads `metadata` keys "source_type"
// ("experience" marks a lesson), "category" and "outcome".
struct MemoryItem {
  std::string content{};
  double score = 0.0;
  std::string source{};
  std::optional<host::Timestamp> timestamp{};
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(MemoryItem, (), (content, score, source, timestamp, metadata))
KORVEL_RECORD_EQUALITY(MemoryItem)

struct MemoryContext {
  std::vector<MemoryItem> memories{};
  std::int64_t total_memories = 0;
  std::string retrieval_method{};
  std::int64_t budget = 0;
};
BOOST_DESCRIBE_STRUCT(MemoryContext, (), (memories, total_memories, retrieval_method, budget))
KORVEL_RECORD_EQUALITY(MemoryContext)

// One retrieved passage.
struct KnowledgeChunk {
  std::string content{};
  double score = 0.0;
  std::string source_id{};
  std::int64_t chunk_index = 0;
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(KnowledgeChunk, (), (content, score, source_id, chunk_index, metadata))
KORVEL_RECORD_EQUALITY(KnowledgeChunk)

struct KnowledgeSource {
  std::string id{};
  std::string title{};
  std::optional<std::string> url{};
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(KnowledgeSource, (), (id, title, url, metadata))
KORVEL_RECORD_EQUALITY(KnowledgeSource)

// The knowledge part; a non-empty `chunks` list brings in the grounding rules and the numbered
// CONTEXT block.
struct KnowledgeContext {
  std::vector<KnowledgeChunk> chunks{};
  std::int64_t total_chunks = 0;
  std::vector<KnowledgeSource> sources{};
  std::string query{};
  std::int64_t budget = 0;
};
BOOST_DESCRIBE_STRUCT(KnowledgeContext, (), (chunks, total_chunks, sources, query, budget))
KORVEL_RECORD_EQUALITY(KnowledgeContext)

// The outcome of one tool call; only successful results are shown.
struct ToolResult {
  std::string tool_name{};
  std::string tool_call_id{};
  Value result{};
  bool success = false;
  std::optional<std::string> error{};
};
BOOST_DESCRIBE_STRUCT(ToolResult, (), (tool_name, tool_call_id, result, success, error))
KORVEL_RECORD_EQUALITY(ToolResult)

struct ToolContext {
  std::vector<model::contracts::ToolDefinition> definitions{};
  std::vector<ToolResult> results{};
  std::int64_t budget = 0;
};
BOOST_DESCRIBE_STRUCT(ToolContext, (), (definitions, results, budget))
KORVEL_RECORD_EQUALITY(ToolContext)

struct ConversationMessage {
  std::string role{};
  std::string content{};
  std::optional<host::Timestamp> timestamp{};
  std::optional<std::string> name{};
  std::optional<std::string> tool_call_id{};

  bool operator==(const ConversationMessage&) const = default;
};
BOOST_DESCRIBE_STRUCT(ConversationMessage, (), (role, content, timestamp, name, tool_call_id))

struct ConversationContext {
  std::vector<ConversationMessage> messages{};
  std::int64_t total_messages = 0;
  std::int64_t budget = 0;
  std::string conversation_id{};
  std::int64_t turn_count = 0;

  bool operator==(const ConversationContext&) const = default;
};
BOOST_DESCRIBE_STRUCT(ConversationContext, (),
                      (messages, total_messages, budget, conversation_id, turn_count))

// One rule the model must follow; only `description` is shown, in list order.
struct SafetyRule {
  std::string rule_id{};
  std::string description{};
  std::string action{};
  std::int64_t priority = 100;

  bool operator==(const SafetyRule&) const = default;
};
BOOST_DESCRIBE_STRUCT(SafetyRule, (), (rule_id, description, action, priority))

struct SafetyContext {
  std::vector<SafetyRule> rules{};
  std::vector<std::string> policies{};
  std::vector<std::string> restrictions{};

  bool operator==(const SafetyContext&) const = default;
};
BOOST_DESCRIBE_STRUCT(SafetyContext, (), (rules, policies, restrictions))

// Instructions on the form of the answer.
struct OutputContext {
  std::optional<std::string> format_instructions{};
  std::optional<Value> structured_schema{};  // a JSON-like map, shown as JSON
  std::optional<std::string> json_schema_instruction{};
  std::vector<std::string> constraints{};
  std::optional<std::string> response_format{};
};
BOOST_DESCRIBE_STRUCT(OutputContext, (),
                      (format_instructions, structured_schema, json_schema_instruction, constraints,
                       response_format))
KORVEL_RECORD_EQUALITY(OutputContext)

// The whole input of composition.
struct PromptContext {
  host::AttributeObject runtime{};  // the caller's runtime context; null: none
  std::optional<MemoryContext> memory{};
  std::optional<KnowledgeContext> knowledge{};
  std::optional<ToolContext> tools{};
  std::optional<ConversationContext> conversation{};
  std::optional<SafetyContext> safety{};
  std::optional<OutputContext> output{};
  std::optional<std::string> capability{};
  Value extensions = Value::object();
};
BOOST_DESCRIBE_STRUCT(PromptContext, (),
                      (runtime, memory, knowledge, tools, conversation, safety, output, capability,
                       extensions))
KORVEL_RECORD_EQUALITY(PromptContext)

}  // namespace korvel::runtime::prompt
