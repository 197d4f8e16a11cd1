// What the tools/mcp/provider.hpp example leaves to the reader.
#pragma once

#include <memory>

#include <korvel/tools/mcp/session.hpp>
#include <korvel/tools/runtime.hpp>

inline std::shared_ptr<korvel::tools::mcp::MCPSession> session;
inline korvel::tools::ToolRuntime runtime;
