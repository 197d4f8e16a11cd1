// What the agents/factory.hpp example leaves to the reader.
#pragma once

#include "korvel/agents/registry.hpp"

inline korvel::agents::AgentRegistry registry;
