// What the tools/mcp/errors.hpp example leaves to the reader.
#pragma once

#include <korvel/tools/mcp/session.hpp>

inline korvel::tools::mcp::MCPSession session(nullptr);
