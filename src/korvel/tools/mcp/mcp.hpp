// The MCP client: a session over a stdio or streamable-HTTP transport, and the server's tools
// offered to the tool runtime.
//
//   #include "korvel/tools/mcp/mcp.hpp"
//   using namespace korvel::tools::mcp;
//   auto session = std::make_shared<MCPSession>(
//       std::make_shared<StdioTransport>(std::vector<std::string>{"mcp-server"}));
//   co_await session->initialize();
#pragma once

#include "korvel/tools/mcp/errors.hpp"
#include "korvel/tools/mcp/provider.hpp"
#include "korvel/tools/mcp/session.hpp"
#include "korvel/tools/mcp/tool.hpp"
#include "korvel/tools/mcp/transport.hpp"
