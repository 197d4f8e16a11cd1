// The minimal client's tool provider: the tools of one `MCPServer`, listed once on first use.
//
//   auto provider = std::make_shared<korvel::mcp::MCPToolProvider>(client);
//   runtime.provider_registry().register_(provider);  // serves under "mcp", priority 60
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/host/ordered_map.hpp"
#include "korvel/interfaces/ai/mcp.hpp"
#include "korvel/tools/providers.hpp"

namespace korvel::mcp {

struct MCPToolProviderOptions {
  std::string name = "mcp";
  int priority = 60;
};

class MCPToolProvider : public tools::ToolProvider {
 public:
  explicit MCPToolProvider(std::shared_ptr<interfaces::ai::MCPServer> client,
                           MCPToolProviderOptions options = {});

  std::string name() const override { return options_.name; }
  int priority() const override { return options_.priority; }
  async::Task<bool> has_tool(std::string name) override;
  // KeyError "MCP tool not found: <name>" for a tool the server does not list.
  async::Task<tools::ToolDescriptor> describe(std::string name) override;
  async::Task<std::vector<tools::ToolDescriptor>> list_tools() override;
  // The call's text parts joined by line feeds, or the whole result when it has none; MCPError
  // when the server flags the result as an error.
  async::Task<Value> execute(core::ToolCall tool_call, tools::ToolContextPtr context) override;
  // Whether the tool list can be had (asked once).
  async::Task<bool> health_check() override;

  // A tool result as the tool's output (see execute).
  static Value extract_content(const Value& result);

 private:
  using Table = host::OrderedMap<std::string, Value>;

  async::Task<std::shared_ptr<const Table>> tools();
  tools::ToolDescriptor descriptor(const Value& entry) const;

  std::shared_ptr<interfaces::ai::MCPServer> client_;
  MCPToolProviderOptions options_;
  std::shared_ptr<const Table> cache_;
};

}  // namespace korvel::mcp
