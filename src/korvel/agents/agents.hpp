// Host-defined agents: the `Agent` interface, the registry of agent classes and `create`.
//
//   #include "korvel/agents/agents.hpp"
//   korvel::agents::AgentRegistry registry;
//   registry.register_("echo", korvel::agents::agent_class<Echo>());
//   auto agent = korvel::agents::create("echo", &registry);
#pragma once

#include "korvel/agents/base.hpp"
#include "korvel/agents/factory.hpp"
#include "korvel/agents/registry.hpp"
