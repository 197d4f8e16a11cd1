// The agent loops in one include: the shared loop services, the chat loop, the ReAct loop and its
// text protocol, the tool-calling loop and the swarm loop.
//
//   #include "korvel/runtime/agent/loops.hpp"
//   auto chat = std::make_shared<korvel::runtime::agent::loops::ChatLoop>(provider, store);
//   auto tool = std::make_shared<korvel::runtime::agent::loops::ToolCallingLoop>(provider, tools);
#pragma once

#include "korvel/runtime/agent/loops/calling/grounding.hpp"
#include "korvel/runtime/agent/loops/calling/tool.hpp"
#include "korvel/runtime/agent/loops/chat.hpp"
#include "korvel/runtime/agent/loops/common.hpp"
#include "korvel/runtime/agent/loops/react.hpp"
#include "korvel/runtime/agent/loops/react_protocol.hpp"
#include "korvel/runtime/agent/loops/swarm.hpp"

namespace korvel::runtime::agent::loops {

using calling::ToolCallingLoop;

}  // namespace korvel::runtime::agent::loops
