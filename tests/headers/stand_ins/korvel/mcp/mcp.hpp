// What the mcp/mcp.hpp example leaves to the reader.
#pragma once

#include <korvel/tools/runtime.hpp>

inline korvel::tools::ToolRuntime runtime;
