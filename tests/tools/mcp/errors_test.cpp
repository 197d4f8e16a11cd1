#include "korvel/tools/mcp/errors.hpp"

#include <gtest/gtest.h>

namespace korvel::tools::mcp {
namespace {

TEST(McpErrors, CarryCodeDetailsAndRetryable) {
  MCPError plain("boom");
  EXPECT_STREQ(plain.what(), "boom");
  EXPECT_EQ(plain.code(), "MCP_ERROR");
  EXPECT_EQ(plain.details(), Value::object());
  EXPECT_TRUE(plain.retryable());
  EXPECT_EQ(plain.cause(), nullptr);

  MCPError detailed("late", {{"method", "ping"}}, false);
  EXPECT_EQ(detailed.details(), (Value{{"method", "ping"}}));
  EXPECT_FALSE(detailed.retryable());
  EXPECT_EQ(MCPError("empty", Value::object()).details(), Value::object());

  MCPToolError tool("search", "quota exceeded");
  EXPECT_STREQ(tool.what(), "Execution failed for tool 'search': quota exceeded");
  EXPECT_EQ(tool.code(), "TOOL_EXECUTION_ERROR");
  EXPECT_EQ(tool.details(), (Value{{"tool", "search"}, {"reason", "quota exceeded"}}));
  EXPECT_TRUE(tool.retryable());
}

TEST(McpErrors, SiblingsUnderToolError) {
  auto caught_as_mcp_error = [](auto thrown) {
    try {
      throw thrown;
    } catch (const MCPError&) {
      return true;
    } catch (const errors::ToolError&) {
      return false;
    }
  };
  EXPECT_TRUE(caught_as_mcp_error(MCPError("x")));
  EXPECT_FALSE(caught_as_mcp_error(MCPToolError("t", "r")));
  try {
    throw MCPToolError("t", "r");
  } catch (const errors::ToolExecutionError& e) {
    EXPECT_EQ(e.class_name(), "MCPToolError");
  }
  try {
    throw MCPError("x").with_cause(std::make_exception_ptr(TimeoutError("t")));
  } catch (const KorvelError& e) {
    const auto& error = dynamic_cast<const MCPError&>(e);
    EXPECT_NE(error.cause(), nullptr);
  }
}

}  // namespace
}  // namespace korvel::tools::mcp
