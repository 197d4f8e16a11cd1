// The contract of a tool server: list its tools, call one of them.
//
// The MCP clients implement it. Each tool of `list_tools` is a map in the shape of an MCP tool
// listing: its name under "name", optionally "description" and "inputSchema"; `call_tool` answers
// the tool's result as the server returned it.
//
//   for (const Value& tool : co_await server.list_tools()) names.push_back(tool["name"]);
//   Value result = co_await server.call_tool("search", Value{{"q", "korvel"}});
#pragma once

#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/host/value.hpp"

namespace korvel::interfaces::ai {

class MCPServer {
 public:
  virtual ~MCPServer() = default;

  // One map per tool.
  virtual async::Task<std::vector<host::Value>> list_tools() = 0;
  // Calls the tool `name` with the argument map `arguments`.
  virtual async::Task<host::Value> call_tool(std::string name, host::Value arguments) = 0;
};

}  // namespace korvel::interfaces::ai
