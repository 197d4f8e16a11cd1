// What the mcp/provider.hpp example leaves to the reader.
#pragma once

#include <memory>

#include <korvel/mcp/client.hpp>
#include <korvel/tools/runtime.hpp>

inline std::shared_ptr<korvel::mcp::MCPClient> client;
inline korvel::tools::ToolRuntime runtime;
