// The vocabulary of one agent invocation: what a caller asks for (`AgentRequest`), the context a
// loop runs in (`AgentContext`), what it answers (`AgentResult` with its `AgentUsage` and
// `ToolCallRecord`s) or streams (`AgentChunk`), how a run ended (`AgentStatus`), kinds of agents
// (`AgentType`) and a catalogue entry (`AgentDescriptor`).
//
// Plain records built with designated initialisers; nothing is validated or converted.
//
//   AgentRequest request{.name = "tool", .input = "What is 2 + 2?"};
//   request.metadata = Value{{"instructions", "Be brief."}};
//   AgentResult result{.output = "4", .name = request.name, .type = "tool", .iterations = 1,
//                      .status = AgentStatus::COMPLETED};
//   host::to_string(result.status);  // "completed"
#pragma once

#include <boost/describe.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/host/enum.hpp"
#include "korvel/host/record.hpp"
#include "korvel/host/value.hpp"

namespace korvel::tools {
class Tool;
}

namespace korvel::runtime::agent {

// How an agent run ended. "cancelled" is vocabulary only: nothing in the library produces it.
enum class AgentStatus { COMPLETED, ERROR, TIMEOUT, MAX_ITERATIONS, CANCELLED, UNGROUNDED };
BOOST_DESCRIBE_ENUM(AgentStatus, COMPLETED, ERROR, TIMEOUT, MAX_ITERATIONS, CANCELLED, UNGROUNDED)

// Kinds of agent. Result and descriptor types are free text ("swarm" has no member here).
enum class AgentType { CHAT, REACT, TOOL, MULTI_MODAL, CUSTOM };
BOOST_DESCRIBE_ENUM(AgentType, CHAT, REACT, TOOL, MULTI_MODAL, CUSTOM)

// One invocation. `name` selects the loop; `timeout` is in seconds and bounds a non-streaming
// run; `stream` is carried only (the caller streams by calling the runtime's `stream`).
// `metadata` carries per-request loop options ("instructions", generation options, "tools",
// "max_tool_concurrency", "participants"/"agents", "tenant"); null reads as an empty map.
// `tools` is the request-scoped toolset of the tool-calling loop: live tools cannot travel in a
// `Value`, so they come here rather than under the metadata key "tools" (a "tools" entry in the
// metadata can hold no tool and makes the run fail). It is left out of the record's text form and
// equality.
struct AgentRequest {
  std::string name{};
  std::string input{};
  std::optional<std::string> conversation_id{};
  std::optional<std::string> user_id{};
  std::optional<std::string> session_id{};
  std::int64_t max_iterations = 10;
  double timeout = 120.0;
  bool stream = false;
  Value metadata{};
  std::optional<std::vector<std::shared_ptr<tools::Tool>>> tools{};
};
BOOST_DESCRIBE_STRUCT(AgentRequest, (),
                      (name, input, conversation_id, user_id, session_id, max_iterations, timeout,
                       stream, metadata))
KORVEL_RECORD_EQUALITY(AgentRequest)

// Resource use of one run; quantities a loop does not measure stay zero. Durations are
// milliseconds on the monotonic clock.
struct AgentUsage {
  std::int64_t total_input_tokens = 0;
  std::int64_t total_output_tokens = 0;
  std::int64_t total_tokens = 0;
  std::int64_t chat_tokens = 0;
  std::int64_t embedding_tokens = 0;
  std::int64_t tool_calls_count = 0;
  double tool_calls_duration_ms = 0.0;
  double total_duration_ms = 0.0;
  double llm_duration_ms = 0.0;

  bool operator==(const AgentUsage&) const = default;
};
BOOST_DESCRIBE_STRUCT(AgentUsage, (),
                      (total_input_tokens, total_output_tokens, total_tokens, chat_tokens,
                       embedding_tokens, tool_calls_count, tool_calls_duration_ms,
                       total_duration_ms, llm_duration_ms))

// One tool call of a run. `arguments` is the argument text as the model gave it; `result` is the
// tool's answer or, on failure or refusal, a text beginning "Error: ".
struct ToolCallRecord {
  std::string name{};
  std::string arguments{};
  Value result{};
  bool success = false;
  double latency_ms = 0.0;
};
BOOST_DESCRIBE_STRUCT(ToolCallRecord, (), (name, arguments, result, success, latency_ms))
KORVEL_RECORD_EQUALITY(ToolCallRecord)

// The outcome of one run. `name` echoes the request's loop name, `type` names the loop that ran.
// Error, refusal and time-out results report 0 iterations and carry the reason in `output`.
struct AgentResult {
  std::string output{};
  std::string name{};
  std::string type{};
  std::int64_t iterations = 0;
  std::vector<ToolCallRecord> calls{};
  AgentUsage usage{};
  double cost = 0.0;
  AgentStatus status = AgentStatus::COMPLETED;
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(AgentResult, (),
                      (output, name, type, iterations, calls, usage, cost, status, metadata))
KORVEL_RECORD_EQUALITY(AgentResult)

// One piece of a streamed run. The closing piece is the one with `finish_reason` set ("stop",
// "error", "ungrounded" or a status text); it carries `usage` and `cost`.
struct AgentChunk {
  std::string delta{};
  std::optional<Value> tool_call_delta{};
  std::optional<std::string> name{};
  std::int64_t iteration = 0;
  std::optional<std::string> finish_reason{};
  std::optional<AgentUsage> usage{};
  std::optional<double> cost{};
};
BOOST_DESCRIBE_STRUCT(AgentChunk, (),
                      (delta, tool_call_delta, name, iteration, finish_reason, usage, cost))
KORVEL_RECORD_EQUALITY(AgentChunk)

// A catalogue description of an agent, for host code.
struct AgentDescriptor {
  std::string name{};
  std::string type{};
  std::string description{};
  std::vector<std::string> capabilities{};
  Value config = Value::object();
  bool enabled = true;
};
BOOST_DESCRIBE_STRUCT(AgentDescriptor, (), (name, type, description, capabilities, config, enabled))
KORVEL_RECORD_EQUALITY(AgentDescriptor)

// The per-execution context the runtime derives from a request. `request_id` stays unset unless
// a loop (the swarm loop) needs a correlation id; `timeout` is a copy no loop reads.
struct AgentContext {
  std::string conversation_id{};
  std::optional<std::string> user_id{};
  std::optional<std::string> session_id{};
  std::optional<std::string> request_id{};
  std::int64_t max_iterations = 10;
  double timeout = 120.0;
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(AgentContext, (),
                      (conversation_id, user_id, session_id, request_id, max_iterations, timeout,
                       metadata))
KORVEL_RECORD_EQUALITY(AgentContext)

}  // namespace korvel::runtime::agent
