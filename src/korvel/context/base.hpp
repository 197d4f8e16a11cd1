// The assembled context of one model call: memory, knowledge, tool results, workflow state, the
// conversation so far and the user's input.
//
// Prompt building, memory planning and RAG fill and read these records; an `AIContext` always
// holds all five sections (empty ones by default). Two token estimates count characters (code
// points) divided by 4: `MemoryContext::token_estimate` per entry, remainders dropped, no
// minimum; `AIContext::total_token_estimate` adds the user input's. The package-level records of
// the same names in ai.hpp are a different, smaller family.
//
//   MemoryContext memory = MemoryContext::from_results(hits);   // hits: retrieval results
//   AIContext context{.memory = memory, .user_input = "What do I like?"};
//   std::string block = context.memory.to_text();   // "[m1] (preference) likes tea"
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include <boost/describe/class.hpp>

#include "korvel/host/record.hpp"
#include "korvel/host/value.hpp"
#include "korvel/memory/record.hpp"
#include "korvel/memory/retrieval.hpp"

namespace korvel::context {

// An item of retrieval output: a scored result or a bare record.
using MemoryItem = std::variant<memory::RetrievalResult, memory::MemoryRecord>;

struct MemoryContext {
  std::vector<memory::MemoryRecord> entries{};
  std::vector<std::string> citations{};
  std::vector<std::string> summaries{};
  Value metadata = Value::object();
  // A stored figure: set by `from_results` (or the builder), never recomputed.
  std::int64_t estimated_tokens = 0;

  std::int64_t entry_count() const { return static_cast<std::int64_t>(entries.size()); }
  // Sum over entries of code-point length of `content` / 4 (remainders dropped), computed now.
  std::int64_t token_estimate() const;
  // One line per entry, "[id] (memory_type) content", joined by line feeds; "" for no entries.
  std::string to_text() const;

  // A new context whose entries are the records of `results` in order (a result's `entry`, or
  // the record itself), with `estimated_tokens` set to their token estimate.
  static MemoryContext from_results(const std::vector<MemoryItem>& results);
  static MemoryContext from_results(const std::vector<memory::RetrievalResult>& results);
};
BOOST_DESCRIBE_STRUCT(MemoryContext, (),
                      (entries, citations, summaries, metadata, estimated_tokens))
KORVEL_RECORD_EQUALITY(MemoryContext)

struct KnowledgeContext {
  std::vector<Value> documents{};  // maps
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(KnowledgeContext, (), (documents, metadata))
KORVEL_RECORD_EQUALITY(KnowledgeContext)

struct ToolContext {
  std::vector<Value> results{};  // maps
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(ToolContext, (), (results, metadata))
KORVEL_RECORD_EQUALITY(ToolContext)

struct WorkflowContext {
  Value state = Value::object();
  std::vector<Value> history{};  // maps
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(WorkflowContext, (), (state, history, metadata))
KORVEL_RECORD_EQUALITY(WorkflowContext)

struct ConversationContext {
  // Each message maps text to text, typically "role" and "content".
  std::vector<std::map<std::string, std::string>> messages{};
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(ConversationContext, (), (messages, metadata))
KORVEL_RECORD_EQUALITY(ConversationContext)

struct AIContext {
  MemoryContext memory{};
  KnowledgeContext knowledge{};
  ToolContext tools{};
  WorkflowContext workflow{};
  ConversationContext conversation{};
  std::string user_input{};
  Value metadata = Value::object();

  // The memory estimate plus code-point length of `user_input` / 4; nothing else counts.
  std::int64_t total_token_estimate() const;
};
BOOST_DESCRIBE_STRUCT(AIContext, (),
                      (memory, knowledge, tools, workflow, conversation, user_input, metadata))
KORVEL_RECORD_EQUALITY(AIContext)

}  // namespace korvel::context
