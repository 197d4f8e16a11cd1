#include "korvel/tools/mcp/errors.hpp"

namespace korvel::tools::mcp {

MCPError::MCPError(std::string message, Value details, bool retryable)
    : ToolError(std::move(message), "MCP_ERROR", std::move(details)), retryable_(retryable) {}

}  // namespace korvel::tools::mcp
