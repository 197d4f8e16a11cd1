// What the mcp/client.hpp example leaves to the reader.
#pragma once

#include <memory>

#include <korvel/mcp/client.hpp>

inline std::shared_ptr<korvel::mcp::MCPTransport> transport;
