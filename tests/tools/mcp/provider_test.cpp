// The tool provider and the tool adapter over real sessions.
#include "korvel/tools/mcp/provider.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "korvel/async/async.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/logging/capture.hpp"
#include "korvel/tools/mcp/errors.hpp"
#include "korvel/tools/mcp/tool.hpp"
#include "korvel/tools/runtime.hpp"
#include "support/cancel_after.hpp"
#include "support/failing_host_transport.hpp"
#include "support/handled_cancel.hpp"
#include "tools/mcp/mcp_servers.hpp"

namespace korvel::tools::mcp {
namespace {

namespace ka = korvel::async;

std::shared_ptr<MCPSession> fixture_session(std::vector<std::string> options = {}) {
  std::vector<std::string> argv{KORVEL_MCP_FIXTURE_SERVER};
  argv.insert(argv.end(), options.begin(), options.end());
  return std::make_shared<MCPSession>(std::make_shared<StdioTransport>(argv));
}

ka::Task<std::string> mcp_error_text(ka::Task<Value> call) {
  try {
    co_await std::move(call);
  } catch (const MCPError& e) {
    co_return e.what();
  }
  co_return "no MCPError";
}

// Prefixing, duplicates (first place, last entry), and server names that are no usable names
// (skipped with a warning naming the server), and schemas that are no maps.
TEST(McpToolProvider, OffersTheServersToolsUnderItsPrefix) {
  logging::LogCapture capture(logging::Level::WARNING);
  ka::run([]() -> ka::Task<void> {
    auto session = fixture_session({"--odd-names"});
    co_await session->initialize();
    MCPToolProvider provider(session, {.name = "fixture", .prefix = "docs"});
    EXPECT_FALSE(co_await provider.has_tool("docs:echo"));  // nothing before the first refresh
    EXPECT_EQ(co_await mcp_error_text([&]() -> ka::Task<Value> {
                co_return Value((co_await provider.describe("docs:echo")).name);
              }()),
              "unknown mcp tool: docs:echo");

    EXPECT_EQ(co_await provider.refresh(),
              (std::vector<std::string>{"docs:echo", "docs:ns:colon"}));
    EXPECT_TRUE(co_await provider.has_tool("docs:echo"));
    EXPECT_FALSE(co_await provider.has_tool("echo"));
    ToolDescriptor echo = co_await provider.describe("docs:echo");
    EXPECT_EQ(echo.name, "docs:echo");
    EXPECT_EQ(echo.provider, "fixture");
    EXPECT_EQ(echo.version, "1.0");
    EXPECT_EQ(echo.description, "second");
    EXPECT_EQ(echo.input_schema, (Value{{"type", "object"}}));
    EXPECT_EQ((co_await provider.describe("docs:ns:colon")).input_schema, Value::object());
    EXPECT_EQ((co_await provider.list_tools()).size(), 2u);

    // The server gets its own names.
    EXPECT_EQ(co_await provider.execute(
                  {.id = "c1", .name = "docs:echo", .arguments = {{"text", "hi"}}}, nullptr),
              "hi");
    EXPECT_EQ(co_await mcp_error_text(provider.execute({.name = "docs:ns:colon"}, nullptr)),
              "mcp error -32602: Unknown tool: ns:colon");
    EXPECT_TRUE(co_await provider.health_check());

    co_await session->close();
    EXPECT_FALSE(co_await provider.has_tool("docs:echo"));
    EXPECT_EQ((co_await provider.list_tools()).size(), 2u);
    EXPECT_FALSE(co_await provider.health_check());
  }());
  std::size_t warnings = 0;
  for (const auto& record : capture.records()) {
    if (record.logger_name != "korvel.tools.mcp.provider") continue;
    ++warnings;
    EXPECT_NE(record.message.find("'fixture'"), std::string::npos) << record.message;
    EXPECT_EQ(record.message.find('\n'), std::string::npos) << record.message;
  }
  EXPECT_EQ(warnings, 5u);
}

// A name that is no text and holds a lone surrogate, which the JSON library's own writer refuses,
// costs its own entry only: skipped with the warning, the rest offered; a text name holding one
// is offered as any other text.
TEST(McpToolProvider, NameNoWriterTakesIsSkippedAlone) {
  logging::LogCapture capture(logging::Level::WARNING);
  ka::run([]() -> ka::Task<void> {
    auto session = fixture_session({"--unusable-names"});
    co_await session->initialize();
    MCPToolProvider provider(session, {.name = "fixture"});
    EXPECT_EQ(co_await provider.refresh(), (std::vector<std::string>{"caf\xed\xb0\x80", "echo"}));
    co_await session->close();
  }());
  std::vector<std::string> warnings;
  for (const auto& record : capture.records()) {
    if (record.logger_name == "korvel.tools.mcp.provider") warnings.push_back(record.message);
  }
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("mcp server 'fixture' listed a tool without a usable name; skipped: "),
            std::string::npos)
      << warnings[0];
}

// A call the server received runs once under the tool runtime's default retries, whatever fails
// after it was sent; the server's count of calls is the proof.
TEST(McpToolProvider, ToolRuntimeNeverSendsADeliveredCallAgain) {
  struct Case {
    const char* tool;
    Value arguments;
    bool success;
  };
  for (const Case& c :
       {Case{"raw", {{"line", "paying 10 EUR now"}}, true},
        Case{"raw", {{"line", "[1, 2]"}}, false}, Case{"raw", {{"line", "{\"jsonrpc\": "}}, false},
        Case{"big", {{"bytes", MAX_MESSAGE_BYTES + 1}}, false},
        Case{"nope", Value::object(), false}, Case{"shapeless", Value::object(), false},
        Case{"sleep", {{"ms", 1500}}, false}}) {
    SCOPED_TRACE(c.tool + (" " + c.arguments.dump()));
    ka::run([&]() -> ka::Task<void> {
      auto session = fixture_session({"--tools=raw,big,nope,shapeless,sleep,calls"});
      co_await session->initialize();
      auto provider =
          std::make_shared<MCPToolProvider>(session, MCPToolProviderOptions{.name = "fixture"});
      co_await provider->refresh();
      ToolRuntime runtime;  // the default policy: three retries
      runtime.provider_registry().register_(provider);
      session->set_timeout(0.5);
      auto result = co_await runtime.execute({.id = "c1", .name = c.tool, .arguments = c.arguments},
                                             std::make_shared<const ToolContext>());
      session->set_timeout(30.0);
      EXPECT_EQ(result.success, c.success) << result.error_message.value_or("");
      Value calls = co_await session->tools_call("calls", Value::object());
      EXPECT_EQ(calls.value(c.tool, 0), 1) << calls.dump();
      co_await session->close();
    }());
  }
}

// A host's own transport over the fixture server, failing where a case says.
using HostTransport = korvel::testing::FailingHostTransport<Transport, StdioTransport>;

std::shared_ptr<StdioTransport> fixture_transport() {
  return std::make_shared<StdioTransport>(
      std::vector<std::string>{KORVEL_MCP_FIXTURE_SERVER, "--tools=echo,calls"});
}

// Each failure of a host's transport ends the call as the support header's cases say.
TEST(McpToolProvider, HostTransportFailingAfterItsSendRunsTheCallOnce) {
  for (const korvel::testing::HostFailureCase& c : korvel::testing::host_failure_cases()) {
    SCOPED_TRACE(host::class_name_of(c.failure) + " in part " +
                 std::to_string(static_cast<int>(c.where)));
    ka::run([&]() -> ka::Task<void> {
      auto transport = std::make_shared<HostTransport>(fixture_transport(), c.failure, c.where);
      auto session = std::make_shared<MCPSession>(transport);
      co_await session->initialize();
      auto provider =
          std::make_shared<MCPToolProvider>(session, MCPToolProviderOptions{.name = "host"});
      co_await provider->refresh();
      ToolRuntime runtime;  // the default policy: three retries
      runtime.provider_registry().register_(provider);
      auto result = co_await runtime.execute(
          {.id = "c1", .name = "echo", .arguments = {{"text", "pay once"}}},
          std::make_shared<const ToolContext>());
      EXPECT_FALSE(result.success);
      EXPECT_EQ(transport->call_sends, c.sends);
      EXPECT_NE(result.error_message.value_or("").find(c.words), std::string::npos)
          << result.error_message.value_or("");
      Value calls = co_await session->tools_call("calls", Value::object());
      EXPECT_EQ(calls.value("echo", 0), c.server_calls) << calls.dump();
      co_await session->close();
    }());
  }
}

// A handshake whose "notifications/initialized" send ends with a CancelledError of the transport's
// own fails with an MCPError, for a fresh caller and for one that handled a cancel before: nobody
// cancelled the caller. The session is closed again, as after any failed handshake.
ka::Task<std::string> handshake_with_own_cancel_in_notice() {
  auto transport = std::make_shared<HostTransport>(
      fixture_transport(), std::make_exception_ptr(ka::CancelledError()),
      korvel::testing::FailingPart::initialized_notice);
  MCPSession session(transport);
  std::string outcome = "completed";
  try {
    co_await session.initialize();
  } catch (const MCPError&) {
    outcome = "MCPError";
  } catch (const ka::CancelledError&) {
    outcome = "CancelledError";
  }
  if (session.initialized()) {
    outcome += " (initialized)";
    co_await session.close();
  }
  co_return outcome;
}

TEST(McpToolProvider, TransportsOwnCancelInTheHandshakeNoticeFailsTheHandshake) {
  EXPECT_EQ(ka::run(handshake_with_own_cancel_in_notice()), "MCPError");
  EXPECT_EQ(ka::run(test_support::after_a_handled_cancel(handshake_with_own_cancel_in_notice())),
            "MCPError");
}

// A host's transport over the fixture server whose send of a ping ends with a CancelledError of its
// own.
class PingSendCancels : public Transport {
 public:
  explicit PingSendCancels(std::shared_ptr<StdioTransport> real) : real_(std::move(real)) {}
  ka::Task<void> start() override { co_await real_->start(); }
  ka::Task<void> send(Value message) override {
    if (message.value("method", "") == "ping") throw ka::CancelledError();
    co_await real_->send(std::move(message));
  }
  ka::Task<Value> receive() override { co_return co_await real_->receive(); }
  ka::Task<void> close() override { co_await real_->close(); }

 private:
  std::shared_ptr<StdioTransport> real_;
};

// The health check reads a CancelledError of the transport's own as one more failure; a cancel of
// the caller during a call still cancels the call.
TEST(McpToolProvider, TransportsOwnCancelFailsTheHealthCheckAndACallersCancelStillCancels) {
  ka::run([]() -> ka::Task<void> {
    auto session = std::make_shared<MCPSession>(std::make_shared<PingSendCancels>(
        std::make_shared<StdioTransport>(std::vector<std::string>{KORVEL_MCP_FIXTURE_SERVER})));
    co_await session->initialize();
    MCPToolProvider provider(session, {.name = "host"});
    EXPECT_FALSE(co_await provider.health_check());
    EXPECT_TRUE(
        co_await test_support::cancelled_after(session->tools_call("sleep", {{"ms", 300}}), 50.0));
    co_await session->close();
  }());
}

// A caller that handled a cancel of its own before reads the transport's own CancelledError alike:
// after a call's send, the call's failure (run once, not again), in the health check one more
// failure; and a cancel of that caller during a call still cancels the call.
TEST(McpToolProvider, ACallerThatHandledACancelBeforeGetsTheTransportsOwnCancelAsAFailure) {
  ka::run(test_support::after_a_handled_cancel([]() -> ka::Task<void> {
    auto transport = std::make_shared<HostTransport>(fixture_transport(),
                                                     std::make_exception_ptr(ka::CancelledError()),
                                                     korvel::testing::FailingPart::receive);
    auto session = std::make_shared<MCPSession>(transport);
    co_await session->initialize();
    auto provider =
        std::make_shared<MCPToolProvider>(session, MCPToolProviderOptions{.name = "host"});
    co_await provider->refresh();
    ToolRuntime runtime;
    runtime.provider_registry().register_(provider);
    auto result =
        co_await runtime.execute({.id = "c1", .name = "echo", .arguments = {{"text", "pay once"}}},
                                 std::make_shared<const ToolContext>());
    EXPECT_FALSE(result.success);
    EXPECT_EQ(transport->call_sends, 1);
    co_await session->close();

    auto pinged = std::make_shared<MCPSession>(std::make_shared<PingSendCancels>(
        std::make_shared<StdioTransport>(std::vector<std::string>{KORVEL_MCP_FIXTURE_SERVER})));
    co_await pinged->initialize();
    MCPToolProvider checked(pinged, {.name = "host"});
    EXPECT_FALSE(co_await checked.health_check());
    co_await pinged->close();
  }()));
  ka::run([]() -> ka::Task<void> {
    auto session = fixture_session();
    co_await session->initialize();
    EXPECT_TRUE(co_await test_support::cancelled_after(
        test_support::after_a_handled_cancel(session->tools_call("sleep", {{"ms", 300}})), 50.0));
    co_await session->close();
  }());
}

TEST(McpToolProvider, FailedRefreshKeepsTheTable) {
  ka::run([]() -> ka::Task<void> {
    auto session = fixture_session();
    co_await session->initialize();
    MCPToolProvider provider(session, {.name = "fixture"});
    EXPECT_EQ(co_await provider.refresh(), (std::vector<std::string>{"tool_0"}));
    co_await session->close();
    EXPECT_EQ(co_await mcp_error_text([&]() -> ka::Task<Value> {
                co_await provider.refresh();
                co_return nullptr;
              }()),
              "mcp session closed");
    EXPECT_EQ((co_await provider.list_tools()).size(), 1u);
  }());
}

TEST(McpTool, CallsTheServerUnderItsCallName) {
  ka::run([]() -> ka::Task<void> {
    auto session = fixture_session();
    ToolDescriptor descriptor{.name = "docs:echo", .description = "echoes", .required = true};
    MCPTool tool(session, descriptor, "echo");
    // No input or output for what the tool shows.
    EXPECT_EQ(tool.name(), "docs:echo");
    EXPECT_EQ(tool.description(), "echoes");
    EXPECT_FALSE(tool.required());
    co_await session->initialize();
    EXPECT_EQ(co_await tool.execute({{"text", "via the tool"}}), "via the tool");
    EXPECT_EQ(co_await tool.execute(nullptr), "");
    co_await session->close();
  }());
}

// The tool runtime finds the provider by the prefixed name and runs the call on the real server.
TEST(McpToolProvider, ToolRuntimeRunsEverythingEcho) {
  KORVEL_REQUIRE_NPM_SERVER(everything, "server-everything", {"stdio"});
  ka::run([&]() -> ka::Task<void> {
    auto session = std::make_shared<MCPSession>(std::make_shared<StdioTransport>(everything));
    co_await session->initialize();
    auto provider = std::make_shared<MCPToolProvider>(
        session, MCPToolProviderOptions{.name = "everything", .prefix = "everything"});
    co_await provider->refresh();
    ToolRuntime runtime;
    runtime.provider_registry().register_(provider);
    auto result = co_await runtime.execute(
        {.id = "call-1", .name = "everything:echo", .arguments = {{"message", "hi"}}},
        std::make_shared<const ToolContext>());
    EXPECT_TRUE(result.success) << result.error_message.value_or("");
    EXPECT_EQ(result.output, "Echo: hi");
    EXPECT_EQ(result.provider, "everything");
    co_await session->close();
  }());
}

}  // namespace
}  // namespace korvel::tools::mcp
