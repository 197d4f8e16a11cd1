// The agent vocabulary in one include: request/result records, component interfaces, the
// in-memory conversation store, execution statistics, the runtime, the chat, ReAct and
// tool-calling loops and the agent errors.
//
//   #include "korvel/runtime/agent.hpp"
//   korvel::runtime::agent::AgentRequest request{.name = "chat", .input = "hello"};
#pragma once

#include "korvel/errors/agent.hpp"
#include "korvel/runtime/agent/contracts.hpp"
#include "korvel/runtime/agent/conversation.hpp"
#include "korvel/runtime/agent/interfaces.hpp"
#include "korvel/runtime/agent/loops/calling/tool.hpp"
#include "korvel/runtime/agent/loops/chat.hpp"
#include "korvel/runtime/agent/loops/react.hpp"
#include "korvel/runtime/agent/observability.hpp"
#include "korvel/runtime/agent/runtime.hpp"

namespace korvel::runtime::agent {

using errors::AgentCancellationError;
using errors::AgentExecutionError;
using errors::AgentMaxIterationsError;
using errors::AgentTimeoutError;
using loops::ChatLoop;
using loops::ReActLoop;
using loops::calling::ToolCallingLoop;

}  // namespace korvel::runtime::agent
