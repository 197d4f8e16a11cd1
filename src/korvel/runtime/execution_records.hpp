// The records that describe one finished execution to the packages that judge it afterwards
// (evaluation and reflection): its outcome, what it cost, and the goal, agent, tool, knowledge
// and memory activity around it. Each of those packages names them in its own `types`
// namespace, so both read and write the very same records.
//
// Records are plain described structs built with designated initialisers; every field has a
// default, containers are fresh per record, and nothing is validated. Free maps are `Value`
// objects.
//
//   execution::ToolContext tools{.tool_calls = {Value{{"name", "search"}}},
//                                .tool_results = {Value{{"success", true}}}};
//   execution::ExecutionResult outcome{.output = Value{{"answer", 42}}};
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "korvel/host/record.hpp"
#include "korvel/host/value.hpp"

namespace korvel::runtime::execution {

using host::Value;
using korvel::host::operators::operator<<;

// The resources one judgement used.
struct ResourceUsage {
  std::int64_t tokens = 0;
  double cost = 0.0;
  double duration_ms = 0.0;
  bool operator==(const ResourceUsage&) const = default;
};
BOOST_DESCRIBE_STRUCT(ResourceUsage, (), (tokens, cost, duration_ms))

// The outcome of the execution judged; by default a success with no output. Reflection's chain
// analysis reads the "steps" list of `output`.
struct ExecutionResult {
  Value output = Value::object();
  bool success = true;
  std::optional<std::string> error{};
  double duration_ms = 0.0;
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(ExecutionResult, (), (output, success, error, duration_ms, metadata))
KORVEL_RECORD_EQUALITY(ExecutionResult)

// What the execution was meant to achieve.
struct GoalContext {
  std::string goal_id{};
  std::string goal_description{};
  std::string goal_status{};
  Value goal_metrics = Value::object();
};
BOOST_DESCRIBE_STRUCT(GoalContext, (), (goal_id, goal_description, goal_status, goal_metrics))
KORVEL_RECORD_EQUALITY(GoalContext)

// The agent that ran the execution.
struct AgentContext {
  std::string agent_id{};
  std::string agent_type{};
  Value agent_config = Value::object();
  Value agent_metrics = Value::object();
};
BOOST_DESCRIBE_STRUCT(AgentContext, (), (agent_id, agent_type, agent_config, agent_metrics))
KORVEL_RECORD_EQUALITY(AgentContext)

// The tool activity of the execution: one map per call and per result; a result's "success"
// tells whether its call succeeded.
struct ToolContext {
  std::vector<Value> tool_calls{};
  std::vector<Value> tool_results{};
  Value tool_metrics = Value::object();
};
BOOST_DESCRIBE_STRUCT(ToolContext, (), (tool_calls, tool_results, tool_metrics))
KORVEL_RECORD_EQUALITY(ToolContext)

// The knowledge retrieval of the execution: the queries and one map per result, which holds its
// text under "content".
struct KnowledgeContext {
  std::vector<std::string> knowledge_queries{};
  std::vector<Value> knowledge_results{};
  Value knowledge_metrics = Value::object();
};
BOOST_DESCRIBE_STRUCT(KnowledgeContext, (),
                      (knowledge_queries, knowledge_results, knowledge_metrics))
KORVEL_RECORD_EQUALITY(KnowledgeContext)

// The memory activity of the execution: one map per operation and per result; a result's
// "success" tells whether it succeeded.
struct MemoryContext {
  std::vector<Value> memory_operations{};
  std::vector<Value> memory_results{};
  Value memory_metrics = Value::object();
};
BOOST_DESCRIBE_STRUCT(MemoryContext, (), (memory_operations, memory_results, memory_metrics))
KORVEL_RECORD_EQUALITY(MemoryContext)

}  // namespace korvel::runtime::execution
