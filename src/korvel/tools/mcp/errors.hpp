// The errors of the MCP client.
//
// Every failure the client raises itself is an `MCPError` ("MCP_ERROR"), whose `retryable()` says
// whether the request may be sent again without the server having seen it; a tool result the
// server flags as an error is an `MCPToolError`, a `ToolExecutionError`. Both are tool errors, so
// the tool runtime's retry loop reads them like any other. An error may carry the failure that
// caused it (`cause()`).
//
//   try {
//     co_await session.tools_call("search", {{"q", "x"}});
//   } catch (const korvel::tools::mcp::MCPError& e) {
//     if (!e.retryable()) throw;  // the server may already have run the call
//   }
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "korvel/errors/tool.hpp"
#include "korvel/host/value.hpp"

namespace korvel::tools::mcp {

class MCPError : public errors::ToolError {
 public:
  // `details` that is null or an empty map gives an empty map.
  explicit MCPError(std::string message, Value details = nullptr, bool retryable = true);

  std::string_view class_name() const noexcept override { return "MCPError"; }
  const std::type_info& named_class() const noexcept override { return typeid(MCPError); }
  bool retryable() const noexcept override { return retryable_; }

  // The failure this error reports, or null.
  const std::exception_ptr& cause() const noexcept { return cause_; }
  MCPError& with_cause(std::exception_ptr cause) noexcept {
    cause_ = std::move(cause);
    return *this;
  }
  // For a raiser that learns only later whether the server has seen the request.
  MCPError& with_retryable(bool retryable) noexcept {
    retryable_ = retryable;
    return *this;
  }

 private:
  bool retryable_;
  std::exception_ptr cause_;
};

// The server answered a tool call with a result it marks as an error. Always retryable.
class MCPToolError : public errors::ToolExecutionError {
 public:
  MCPToolError(std::string_view tool, std::string_view reason) : ToolExecutionError(tool, reason) {}
  std::string_view class_name() const noexcept override { return "MCPToolError"; }
  const std::type_info& named_class() const noexcept override { return typeid(MCPToolError); }
};

}  // namespace korvel::tools::mcp
