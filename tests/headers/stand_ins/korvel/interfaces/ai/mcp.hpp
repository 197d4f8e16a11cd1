// What the interfaces/ai/mcp.hpp example leaves to the reader.
#pragma once

#include <vector>

#include "korvel/host/value.hpp"
#include "korvel/interfaces/ai/mcp.hpp"

extern korvel::interfaces::ai::MCPServer& server;
extern std::vector<korvel::Value> names;
