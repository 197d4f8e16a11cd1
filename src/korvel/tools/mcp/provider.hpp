// `MCPToolProvider`: the tools of one MCP server offered to the tool runtime.
//
// The host initializes the session, awaits `refresh` and registers the provider; the table of
// tools changes only when `refresh` runs again. With a prefix, every tool is offered as
// "prefix:name" and called on the server under its own name. The provider never closes the
// session: the host owns it.
//
//   auto provider = std::make_shared<MCPToolProvider>(session, MCPToolProviderOptions{
//                                                         .name = "everything",
//                                                         .prefix = "everything"});
//   co_await provider->refresh();
//   runtime.provider_registry().register_(provider);
//   // the runtime can now run "everything:echo"
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "korvel/host/ordered_map.hpp"
#include "korvel/tools/mcp/session.hpp"
#include "korvel/tools/providers.hpp"

namespace korvel::tools::mcp {

struct MCPToolProviderOptions {
  std::string name;
  // Empty: the server's names unchanged.
  std::string prefix{};
  int priority = 60;
};

class MCPToolProvider : public ToolProvider {
 public:
  MCPToolProvider(std::shared_ptr<MCPSession> session, MCPToolProviderOptions options);

  // Lists the server's tools anew and replaces the table whole; answers the offered names in
  // server order. Entries whose name is not non-empty text free of control characters are
  // skipped with a warning. A failed listing leaves the previous table.
  async::Task<std::vector<std::string>> refresh();

  std::string name() const override { return options_.name; }
  int priority() const override { return options_.priority; }
  // False for every name once the session is closed.
  async::Task<bool> has_tool(std::string name) override;
  // MCPError "unknown mcp tool: <name>" for a name not offered.
  async::Task<ToolDescriptor> describe(std::string name) override;
  async::Task<std::vector<ToolDescriptor>> list_tools() override;
  // One tool call on the server; the call's id and the context are not used.
  async::Task<Value> execute(core::ToolCall tool_call, ToolContextPtr context) override;
  // Whether a ping succeeds.
  async::Task<bool> health_check() override;

  const std::shared_ptr<MCPSession>& session() const noexcept { return session_; }
  // The name offered for the server's tool `server_name`.
  std::string exposed(const std::string& server_name) const;

 private:
  using Table = host::OrderedMap<std::string, Value>;

  const Value& entry(const std::string& name) const;
  ToolDescriptor descriptor(const std::string& name, const Value& entry) const;

  std::shared_ptr<MCPSession> session_;
  MCPToolProviderOptions options_;
  std::shared_ptr<const Table> table_ = std::make_shared<Table>();
};

}  // namespace korvel::tools::mcp
