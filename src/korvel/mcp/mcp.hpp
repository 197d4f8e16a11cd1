// The minimal MCP client: `MCPClient` over a `StdioTransport`, and its tools for the tool runtime
// through `MCPToolProvider`. It shares nothing with the complete client in korvel/tools/mcp.
//
//   #include "korvel/mcp/mcp.hpp"
//   auto client = std::make_shared<korvel::mcp::MCPClient>(
//       std::make_shared<korvel::mcp::StdioTransport>("mcp-server"));
//   co_await client->start();
//   runtime.provider_registry().register_(std::make_shared<korvel::mcp::MCPToolProvider>(client));
#pragma once

#include "korvel/mcp/client.hpp"
#include "korvel/mcp/provider.hpp"
#include "korvel/mcp/stdio.hpp"
