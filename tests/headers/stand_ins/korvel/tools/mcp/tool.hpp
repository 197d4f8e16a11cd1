// What the tools/mcp/tool.hpp example leaves to the reader.
#pragma once

#include <memory>

#include <korvel/tools/mcp/provider.hpp>

inline std::shared_ptr<korvel::tools::mcp::MCPSession> session;
inline std::shared_ptr<korvel::tools::mcp::MCPToolProvider> provider;
