// `MCPTool`: one tool of an MCP server as an ordinary `Tool`.
//
// Each `execute` is one tool call on the session, under `call_name`, which may differ from the
// descriptor's name (a tool offered as "docs:search" and called as "search").
//
//   MCPTool search(session, co_await provider->describe("docs:search"), "search");
//   Value hits = co_await search.execute({{"query", "lease terms"}});
#pragma once

#include <memory>
#include <string>

#include "korvel/tools/base.hpp"
#include "korvel/tools/contracts.hpp"
#include "korvel/tools/mcp/session.hpp"

namespace korvel::tools::mcp {

class MCPTool : public Tool {
 public:
  MCPTool(std::shared_ptr<MCPSession> session, ToolDescriptor descriptor, std::string call_name,
          bool required = false)
      : session_(std::move(session)),
        descriptor_(std::move(descriptor)),
        call_name_(std::move(call_name)),
        required_(required) {}

  std::string name() const override { return descriptor_.name; }
  std::string description() const override { return descriptor_.description; }
  Value input_schema() const override { return descriptor_.input_schema; }
  bool required() const override { return required_; }
  // The session's result of one tool call under `call_name`.
  async::Task<Value> execute(Value arguments) override;

  const ToolDescriptor& descriptor() const noexcept { return descriptor_; }
  const std::string& call_name() const noexcept { return call_name_; }

 private:
  std::shared_ptr<MCPSession> session_;
  ToolDescriptor descriptor_;
  std::string call_name_;
  bool required_;
};

}  // namespace korvel::tools::mcp
