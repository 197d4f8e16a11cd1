// The session over the stdio transport against the real servers from npm.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "korvel/async/async.hpp"
#include "korvel/host/json.hpp"
#include "korvel/logging/capture.hpp"
#include "korvel/logging/named_logger.hpp"
#include "korvel/tools/mcp/mcp.hpp"
#include "tools/mcp/mcp_servers.hpp"

namespace korvel::tools::mcp {
namespace {

namespace ka = korvel::async;

std::vector<std::string> names_of(const std::vector<Value>& tools) {
  std::vector<std::string> names;
  for (const auto& tool : tools) names.push_back(tool.at("name").get<std::string>());
  return names;
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(McpStdioSession, TalksToTheEverythingServer) {
  KORVEL_REQUIRE_NPM_SERVER(everything, "server-everything", {"stdio"});
  ka::run([&]() -> ka::Task<void> {
    MCPSession session(std::make_shared<StdioTransport>(everything));
    co_await session.initialize();
    EXPECT_EQ(session.server_protocol_version().value_or(""), PROTOCOL_VERSION);

    auto names = names_of(co_await session.tools_list());
    for (const char* expected : {"echo", "get-sum", "get-env", "get-structured-content"}) {
      EXPECT_TRUE(contains(names, expected)) << expected;
    }
    // The client declares no capabilities, so tools that need sampling or elicitation stay away.
    for (const auto& name : names) {
      EXPECT_EQ(name.find("sampling"), std::string::npos) << name;
      EXPECT_EQ(name.find("elicitation"), std::string::npos) << name;
    }

    EXPECT_EQ(co_await session.tools_call("echo", {{"message", "hi"}}), "Echo: hi");
    EXPECT_EQ(co_await session.tools_call("get-sum", {{"a", 2}, {"b", 3}}),
              "The sum of 2 and 3 is 5.");
    Value weather =
        co_await session.tools_call("get-structured-content", {{"location", "Chicago"}});
    EXPECT_TRUE(weather.is_object()) << weather.dump();
    EXPECT_TRUE(weather.contains("temperature") && weather.contains("conditions"));
    EXPECT_TRUE(co_await session.ping());

    auto began = std::chrono::steady_clock::now();
    co_await session.close();
    // The server ends on SIGTERM: it is not left to the kill after the grace period.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(2900));
    EXPECT_TRUE(session.closed());
  }());
}

// A closed session refuses every operation, the handshake included, instead of starting the
// server again.
TEST(McpStdioSession, ClosedSessionRefusesEverything) {
  KORVEL_REQUIRE_NPM_SERVER(everything, "server-everything", {"stdio"});
  ka::run([&]() -> ka::Task<void> {
    MCPSession session(std::make_shared<StdioTransport>(everything));
    co_await session.initialize();
    co_await session.close();
    co_await session.close();  // a second close does nothing
    auto expect_refused = [](ka::Task<void> operation, const char* what) -> ka::Task<void> {
      SCOPED_TRACE(what);
      try {
        co_await std::move(operation);
        ADD_FAILURE() << "no error";
      } catch (const MCPError& e) {
        EXPECT_STREQ(e.what(), "mcp session closed");
      }
    };
    co_await expect_refused([&]() -> ka::Task<void> { co_await session.initialize(); }(),
                            "initialize");
    co_await expect_refused([&]() -> ka::Task<void> { co_await session.tools_list(); }(),
                            "tools_list");
    co_await expect_refused([&]() -> ka::Task<void> { co_await session.tools_call("echo", {}); }(),
                            "tools_call");
    co_await expect_refused([&]() -> ka::Task<void> { co_await session.ping(); }(), "ping");
  }());
}

Value environment_seen(const std::vector<std::string>& server, StdioOptions options) {
  return ka::run([&]() -> ka::Task<Value> {
    MCPSession session(std::make_shared<StdioTransport>(server, std::move(options)));
    co_await session.initialize();
    Value text = co_await session.tools_call("get-env", Value::object());
    co_await session.close();
    co_return json_loads(text.get<std::string>());
  }());
}

TEST(McpStdioSession, ChildEnvironmentIsInheritedOrAllowListed) {
  KORVEL_REQUIRE_NPM_SERVER(everything, "server-everything", {"stdio"});
  ::setenv("KORVEL_MCP_PARENT_ONLY", "parent", 1);
  ::setenv("KORVEL_MCP_OVERRIDDEN", "parent", 1);
  std::map<std::string, std::string> env{{"KORVEL_MCP_OVERRIDDEN", "configured"},
                                         {"KORVEL_MCP_ADDED", "added"}};

  Value merged = environment_seen(everything, {.env = env});
  EXPECT_EQ(merged.value("KORVEL_MCP_PARENT_ONLY", ""), "parent");
  EXPECT_EQ(merged.value("KORVEL_MCP_OVERRIDDEN", ""), "configured");
  EXPECT_EQ(merged.value("KORVEL_MCP_ADDED", ""), "added");

  Value allowed =
      environment_seen(everything, {.env = env, .inherit_env = false, .allowed_env = {"PATH"}});
  EXPECT_FALSE(allowed.contains("KORVEL_MCP_PARENT_ONLY"));
  EXPECT_EQ(allowed.value("KORVEL_MCP_OVERRIDDEN", ""), "configured");
  EXPECT_EQ(allowed.value("PATH", ""), std::getenv("PATH"));
  ::unsetenv("KORVEL_MCP_PARENT_ONLY");
  ::unsetenv("KORVEL_MCP_OVERRIDDEN");
}

// Secrets handed to the child appear in no log record and no error text.
TEST(McpStdioSession, EnvironmentSecretsStayOutOfLogsAndErrors) {
  KORVEL_REQUIRE_NPM_SERVER(everything, "server-everything", {"stdio"});
  const std::string secret = "sk-korvel-test-secret-4711";
  auto log = logging::get_named_logger("korvel.tools.mcp");
  auto previous = log->level();
  log->set_level(logging::Level::DEBUG);
  logging::LogCapture capture;
  std::string error_text;
  ka::run([&]() -> ka::Task<void> {
    auto transport = std::make_shared<StdioTransport>(
        everything, StdioOptions{.env = {{"VENDOR_API_KEY", secret}}});
    MCPSession session(transport);
    co_await session.initialize();
    try {
      co_await session.tools_call("no-such-tool", Value::object());
    } catch (const std::exception& e) {
      error_text = e.what();
    }
    co_await session.close();
  }());
  log->set_level(previous);
  EXPECT_FALSE(error_text.empty());
  EXPECT_EQ(error_text.find(secret), std::string::npos);
  ASSERT_FALSE(capture.records().empty());
  for (const auto& record : capture.records()) {
    EXPECT_EQ(record.message.find(secret), std::string::npos) << record.message;
    EXPECT_EQ(record.extra.dump().find(secret), std::string::npos);
  }
}

TEST(McpStdioSession, FilesystemServerDeniesPathsOutsideItsRoot) {
  KORVEL_REQUIRE_NPM_SERVER(probe, "server-filesystem");
  auto root =
      std::filesystem::temp_directory_path() / ("korvel_mcp_fs_" + std::to_string(::getpid()));
  std::filesystem::create_directories(root);
  std::ofstream(root / "note.txt") << "inside the root";
  auto server = probe;
  server.push_back(root.string());
  ka::run([&]() -> ka::Task<void> {
    MCPSession session(std::make_shared<StdioTransport>(server));
    co_await session.initialize();
    EXPECT_EQ(
        co_await session.tools_call("read_text_file", {{"path", (root / "note.txt").string()}}),
        (Value{{"content", "inside the root"}}));
    try {
      co_await session.tools_call("read_text_file", {{"path", "/etc/hostname"}});
      ADD_FAILURE() << "a path outside the root was read";
    } catch (const MCPToolError& e) {
      EXPECT_TRUE(e.retryable());
      EXPECT_NE(std::string(e.what()).find("Access denied - "), std::string::npos) << e.what();
    }
    co_await session.close();
  }());
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace korvel::tools::mcp
