// The agent loops in one include: the shared loop services, the chat loop and the swarm loop.
//
//   #include "korvel/runtime/agent/loops.hpp"
//   auto chat = std::make_shared<korvel::runtime::agent::loops::ChatLoop>(provider, store);
#pragma once

#include "korvel/runtime/agent/loops/chat.hpp"
#include "korvel/runtime/agent/loops/common.hpp"
#include "korvel/runtime/agent/loops/swarm.hpp"
