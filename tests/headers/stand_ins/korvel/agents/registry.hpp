// What the agents/registry.hpp example leaves to the reader: the agent class of agents.hpp.
#pragma once

#include "agents.hpp"
