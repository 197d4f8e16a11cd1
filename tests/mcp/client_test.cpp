// The minimal MCP client, its stdio transport and its tool provider against real servers.
#include "korvel/mcp/mcp.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "korvel/async/async.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/json.hpp"
#include "korvel/tools/runtime.hpp"
#include "support/cancel_after.hpp"
#include "support/ended_loop.hpp"
#include "support/failing_host_transport.hpp"
#include "support/handled_cancel.hpp"
#include "tools/mcp/mcp_servers.hpp"

namespace korvel::mcp {
namespace {

namespace ka = korvel::async;

std::shared_ptr<MCPClient> fixture_client(std::vector<std::string> options = {}) {
  return std::make_shared<MCPClient>(
      std::make_shared<StdioTransport>(KORVEL_MCP_FIXTURE_SERVER, options));
}

TEST(MinimalMcpClient, TalksToTheEverythingServer) {
  KORVEL_REQUIRE_NPM_SERVER(everything, "server-everything", {"stdio"});
  ka::run([&]() -> ka::Task<void> {
    auto client = std::make_shared<MCPClient>(std::make_shared<StdioTransport>(
        everything[0], std::vector<std::string>(everything.begin() + 1, everything.end())));
    co_await client->start();
    EXPECT_TRUE(client->server_info().is_null());
    MCPToolProvider provider(client);
    EXPECT_EQ(provider.name(), "mcp");
    EXPECT_EQ(provider.priority(), 60);
    EXPECT_TRUE(co_await provider.has_tool("echo"));
    EXPECT_TRUE(client->server_info().is_object());
    EXPECT_EQ(
        co_await provider.execute({.name = "echo", .arguments = {{"message", "hi"}}}, nullptr),
        "Echo: hi");
    EXPECT_EQ(
        co_await provider.execute({.name = "get-sum", .arguments = {{"a", 2}, {"b", 3}}}, nullptr),
        "The sum of 2 and 3 is 5.");
    try {
      co_await provider.describe("no-such-tool");
      ADD_FAILURE() << "described a missing tool";
    } catch (const KeyError& e) {
      EXPECT_NE(std::string(e.what()).find("MCP tool not found: no-such-tool"), std::string::npos);
    }
    tools::ToolRuntime runtime;
    runtime.provider_registry().register_(std::make_shared<MCPToolProvider>(client));
    auto result = co_await runtime.execute(
        {.id = "c1", .name = "echo", .arguments = {{"message", "runtime"}}},
        std::make_shared<const tools::ToolContext>());
    EXPECT_EQ(result.output, "Echo: runtime");
    auto began = std::chrono::steady_clock::now();
    co_await client->close();
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(2900));
  }());
}

// A configured environment is the child's whole environment.
TEST(MinimalMcpClient, ConfiguredEnvironmentReplacesTheHosts) {
  KORVEL_REQUIRE_NPM_SERVER(everything, "server-everything", {"stdio"});
  ::setenv("KORVEL_MCP_HOST_ONLY", "host", 1);
  Value seen = ka::run([&]() -> ka::Task<Value> {
    auto client = std::make_shared<MCPClient>(std::make_shared<StdioTransport>(
        everything[0], std::vector<std::string>(everything.begin() + 1, everything.end()),
        StdioTransportOptions{.env = {{{"PATH", std::getenv("PATH")}, {"ONLY_THIS", "1"}}}}));
    co_await client->start();
    Value result = co_await client->call_tool("get-env", Value::object());
    co_await client->close();
    co_return json_loads(MCPToolProvider::extract_content(result).get<std::string>());
  }());
  ::unsetenv("KORVEL_MCP_HOST_ONLY");
  EXPECT_EQ(seen.value("ONLY_THIS", ""), "1");
  EXPECT_FALSE(seen.contains("KORVEL_MCP_HOST_ONLY"));
  EXPECT_FALSE(seen.contains("HOME"));
}

// Overlapping calls each get their own reply; notifications, server requests and strays are
// dropped unanswered.
TEST(MinimalMcpClient, OverlappingCallsAreSerializedAndMatchedById) {
  ka::run([]() -> ka::Task<void> {
    auto client = fixture_client();
    co_await client->start();
    auto [a, b, c] = co_await ka::gather(client->call_tool("echo", {{"text", "a"}}),
                                         client->call_tool("chatter", Value::object()),
                                         client->call_tool("echo", {{"text", "c"}}));
    EXPECT_EQ(MCPToolProvider::extract_content(a), "a");
    EXPECT_EQ(MCPToolProvider::extract_content(b), "after the chatter");
    EXPECT_EQ(MCPToolProvider::extract_content(c), "c");
    Value answers = co_await client->call_tool("answers", Value::object());
    EXPECT_EQ(answers.at("structuredContent"), Value::array());
    co_await client->close();
  }());
}

// Each side numbers its own requests, so the server's request under the pending id is no reply;
// a reply matches by value, so an id of 2.0 answers request 2.
TEST(MinimalMcpClient, RepliesMatchByValueAndNeverCarryAMethod) {
  ka::run([]() -> ka::Task<void> {
    auto client = fixture_client();
    co_await client->start();
    for (const auto& [tool, text] :
         {std::pair{"request_under_your_id", "after the request under your id"},
          std::pair{"float_id", "answered under a float id"}}) {
      SCOPED_TRACE(tool);
      Value result = co_await client->call_tool(tool, Value::object());
      EXPECT_EQ(MCPToolProvider::extract_content(result), text);
    }
    co_await client->close();
  }());
}

// Only the call that is to time out has a short time-out: the handshake with a server slower to
// start than that, and every other call, have the default. The server answers well after the
// time-out, so nothing but the time-out can end that call.
TEST(MinimalMcpClient, FailuresAreMCPErrors) {
  ka::run([]() -> ka::Task<void> {
    auto client = fixture_client({"--slow-start=1000"});
    co_await client->start();
    struct Case {
      const char* tool;
      Value arguments;
      double timeout;
      std::string text;
    };
    // Each failed after its request was sent: the server may have acted on it, so none is
    // retryable.
    for (const Case& c :
         {Case{"nope", Value::object(), 30.0, "MCP error -32602: Unknown tool: nope"},
          Case{"sleep",
               {{"ms", 2000}},
               0.5,
               "MCP error None: request 'tools/call' timed out after 0.5s"},
          Case{"big",
               {{"bytes", 5 << 20}},
               30.0,
               "MCP error None: MCP server sent a line longer than 4194304 bytes"}}) {
      SCOPED_TRACE(c.tool);
      client->set_request_timeout(c.timeout);
      try {
        co_await client->call_tool(c.tool, c.arguments);
        ADD_FAILURE() << "no error";
      } catch (const MCPError& e) {
        EXPECT_EQ(e.what(), c.text);
        EXPECT_FALSE(e.retryable());
      }
    }
    // The client goes on: late and skipped replies are dropped by id.
    EXPECT_EQ(
        MCPToolProvider::extract_content(co_await client->call_tool("echo", {{"text", "ok"}})),
        "ok");
    try {
      MCPToolProvider::extract_content(co_await client->call_tool("fail", Value::object()));
      ADD_FAILURE() << "tool error not raised";
    } catch (const MCPError& e) {
      EXPECT_EQ(e.error_message(), "it went wrong");
      EXPECT_EQ(e.data().value("isError", false), true);
      EXPECT_TRUE(e.retryable());  // the tool's own verdict
    }
    co_await client->close();
  }());
}

// A request that times out waiting for its turn was never sent: retryable.
TEST(MinimalMcpClient, RequestNeverSentStaysRetryable) {
  ka::run([]() -> ka::Task<void> {
    auto client = fixture_client();
    co_await client->start();
    co_await client->initialize();
    client->set_request_timeout(0.6);
    auto first = ka::spawn(client->call_tool("sleep", {{"ms", 1000}}));
    co_await ka::sleep(50.0);
    client->set_request_timeout(0.2);
    try {
      co_await client->call_tool("echo", {{"text", "queued"}});
      ADD_FAILURE() << "no time-out";
    } catch (const MCPError& e) {
      EXPECT_TRUE(e.retryable());
    }
    try {
      co_await first;
      ADD_FAILURE() << "no time-out";
    } catch (const MCPError& e) {
      EXPECT_FALSE(e.retryable());
    }
    co_await client->close();
  }());
}

// Under the tool runtime's default retries a call the server received runs once, whether it
// answers after a stray line of its own, with an error, or after the client's time-out; the
// server's count of calls is the proof.
TEST(MinimalMcpToolProvider, ToolRuntimeNeverSendsADeliveredCallAgain) {
  struct Case {
    const char* tool;
    Value arguments;
    bool success;
  };
  for (const Case& c :
       {Case{"raw", {{"line", "paying 10 EUR now"}}, true}, Case{"nope", Value::object(), false},
        Case{"sleep", {{"ms", 1500}}, false}}) {
    SCOPED_TRACE(c.tool);
    ka::run([&]() -> ka::Task<void> {
      auto client = fixture_client({"--tools=raw,nope,sleep"});
      co_await client->start();
      co_await client->initialize();
      tools::ToolRuntime runtime;
      runtime.provider_registry().register_(std::make_shared<MCPToolProvider>(client));
      client->set_request_timeout(0.5);
      auto result = co_await runtime.execute({.id = "c1", .name = c.tool, .arguments = c.arguments},
                                             std::make_shared<const tools::ToolContext>());
      client->set_request_timeout(30.0);
      EXPECT_EQ(result.success, c.success) << result.error_message.value_or("");
      Value calls = co_await client->call_tool("calls", Value::object());
      EXPECT_EQ(calls.at("structuredContent").value(c.tool, 0), 1) << calls.dump();
      co_await client->close();
    }());
  }
}

// A host's own transport over the fixture server, failing where a case says.
using HostTransport = korvel::testing::FailingHostTransport<MCPTransport, StdioTransport>;

std::shared_ptr<StdioTransport> fixture_transport() {
  return std::make_shared<StdioTransport>(KORVEL_MCP_FIXTURE_SERVER,
                                          std::vector<std::string>{"--tools=echo,calls"});
}

// Each failure of a host's transport ends the call as the support header's cases say.
TEST(MinimalMcpToolProvider, HostTransportFailingAfterItsSendRunsTheCallOnce) {
  for (const korvel::testing::HostFailureCase& c : korvel::testing::host_failure_cases()) {
    SCOPED_TRACE(host::class_name_of(c.failure) + " in part " +
                 std::to_string(static_cast<int>(c.where)));
    ka::run([&]() -> ka::Task<void> {
      auto transport = std::make_shared<HostTransport>(fixture_transport(), c.failure, c.where);
      auto client = std::make_shared<MCPClient>(transport);
      co_await client->start();
      co_await client->initialize();
      tools::ToolRuntime runtime;  // the default policy: three retries
      runtime.provider_registry().register_(std::make_shared<MCPToolProvider>(client));
      auto result = co_await runtime.execute(
          {.id = "c1", .name = "echo", .arguments = {{"text", "pay once"}}},
          std::make_shared<const tools::ToolContext>());
      EXPECT_FALSE(result.success);
      EXPECT_EQ(transport->call_sends, c.sends);
      EXPECT_NE(result.error_message.value_or("").find(c.words), std::string::npos)
          << result.error_message.value_or("");
      Value calls = co_await client->call_tool("calls", Value::object());
      EXPECT_EQ(calls.at("structuredContent").value("echo", 0), c.server_calls) << calls.dump();
      co_await client->close();
    }());
  }
}

// A handshake whose "notifications/initialized" send ends with a CancelledError of the transport's
// own fails with an MCPError that is not retried, for a fresh caller and for one that handled a
// cancel before: nobody cancelled the caller.
ka::Task<std::string> handshake_with_own_cancel_in_notice() {
  auto transport = std::make_shared<HostTransport>(
      fixture_transport(), std::make_exception_ptr(ka::CancelledError()),
      korvel::testing::FailingPart::initialized_notice);
  auto client = std::make_shared<MCPClient>(transport);
  co_await client->start();
  std::string outcome = "completed";
  try {
    co_await client->initialize();
  } catch (const MCPError& error) {
    outcome = error.retryable() ? "retryable MCPError" : "MCPError";
  } catch (const ka::CancelledError&) {
    outcome = "CancelledError";
  }
  co_await client->close();
  co_return outcome;
}

TEST(MinimalMcpClient, TransportsOwnCancelInTheHandshakeNoticeFailsTheHandshake) {
  EXPECT_EQ(ka::run(handshake_with_own_cancel_in_notice()), "MCPError");
  EXPECT_EQ(
      ka::run(korvel::test_support::after_a_handled_cancel(handshake_with_own_cancel_in_notice())),
      "MCPError");
}

// A host's tool server whose listing ends with a CancelledError of its own, or never ends.
class HostServer : public interfaces::ai::MCPServer {
 public:
  bool hangs = false;
  ka::Task<std::vector<Value>> list_tools() override {
    if (!hangs) throw ka::CancelledError();
    co_await ka::sleep(1e9);
    co_return std::vector<Value>{};
  }
  ka::Task<Value> call_tool(std::string, Value) override { co_return Value(); }
};

// Whether a call of the fixture server's client ends cancelled when its caller (a fresh one, or
// one that handled a cancel before) is cancelled 50 ms in.
ka::Task<bool> call_cancelled_with_its_caller(bool handled_before) {
  auto client = fixture_client();
  co_await client->start();
  co_await client->initialize();
  const bool cancelled = co_await korvel::test_support::cancelled_after(
      korvel::test_support::by_caller(handled_before, client->call_tool("sleep", {{"ms", 300}})),
      50.0);
  co_await client->close();
  co_return cancelled;
}

// The health check reads a CancelledError of the server's own as one more failure; a cancel of
// the caller during the check, or during a call of the client, still cancels it.
TEST(MinimalMcpToolProvider, ServersOwnCancelFailsTheHealthCheckAndACallersCancelStillCancels) {
  auto server = std::make_shared<HostServer>();
  MCPToolProvider provider(server);
  EXPECT_FALSE(ka::run(provider.health_check()));
  server->hangs = true;
  EXPECT_TRUE(ka::run(korvel::test_support::cancelled_after(provider.health_check(), 10.0),
                      {.virtual_time = true}));

  EXPECT_TRUE(ka::run(call_cancelled_with_its_caller(false)));
}

// A caller that handled a cancel of its own before reads a host's own CancelledError alike: the
// transport's after a call's send fails the call (run once), the server's fails the health check;
// and a cancel of that caller still cancels the check and a call.
TEST(MinimalMcpToolProvider, ACallerThatHandledACancelBeforeGetsAHostsOwnCancelAsAFailure) {
  ka::run(korvel::test_support::after_a_handled_cancel([]() -> ka::Task<void> {
    auto transport = std::make_shared<HostTransport>(fixture_transport(),
                                                     std::make_exception_ptr(ka::CancelledError()),
                                                     korvel::testing::FailingPart::receive);
    auto client = std::make_shared<MCPClient>(transport);
    co_await client->start();
    co_await client->initialize();
    tools::ToolRuntime runtime;
    runtime.provider_registry().register_(std::make_shared<MCPToolProvider>(client));
    auto result =
        co_await runtime.execute({.id = "c1", .name = "echo", .arguments = {{"text", "pay once"}}},
                                 std::make_shared<const tools::ToolContext>());
    EXPECT_FALSE(result.success);
    EXPECT_EQ(transport->call_sends, 1);
    co_await client->close();
  }()));

  auto server = std::make_shared<HostServer>();
  MCPToolProvider provider(server);
  EXPECT_FALSE(ka::run(korvel::test_support::after_a_handled_cancel(provider.health_check())));
  server->hangs = true;
  EXPECT_TRUE(ka::run(
      korvel::test_support::cancelled_at_once_after_a_handled_cancel(provider.health_check(), 10.0),
      {.virtual_time = true}));
  EXPECT_TRUE(ka::run(call_cancelled_with_its_caller(true)));
}

// A request cut by its time-out while its line is being written (the server busy, not reading)
// still reaches the server whole, so the next request is read as sent and answered.
TEST(MinimalMcpClient, CutSendStillEndsItsLine) {
  ka::run([]() -> ka::Task<void> {
    auto client = fixture_client();
    co_await client->start();
    co_await client->initialize();
    client->set_request_timeout(0.2);
    for (const Value& arguments :
         {Value{{"ms", 700}}, Value{{"text", std::string(1 << 20, 'a')}}}) {
      try {
        co_await client->call_tool(arguments.contains("ms") ? "sleep" : "echo", arguments);
        ADD_FAILURE() << "no time-out";
      } catch (const MCPError& e) {
        EXPECT_FALSE(e.retryable());
      }
    }
    client->set_request_timeout(5.0);
    EXPECT_EQ(
        MCPToolProvider::extract_content(co_await client->call_tool("echo", {{"text", "small"}})),
        "small");
    co_await client->close();
  }());
}

// Close ends the server whatever a request is doing: here one stuck writing a large line to a
// server that does not read; that request fails.
TEST(MinimalMcpClient, CloseEndsTheServerWhileARequestIsWritten) {
  ka::run([]() -> ka::Task<void> {
    auto client = fixture_client();
    co_await client->start();
    co_await client->initialize();
    client->set_request_timeout(0.2);
    try {
      co_await client->call_tool("sleep", {{"ms", 60000}});  // the server stops reading
      ADD_FAILURE() << "no time-out";
    } catch (const MCPError&) {
    }
    client->set_request_timeout(20.0);
    auto stuck = ka::spawn(client->call_tool("echo", {{"text", std::string(1 << 20, 'a')}}));
    co_await ka::sleep(100.0);
    auto began = std::chrono::steady_clock::now();
    co_await client->close();  // the server ends on SIGTERM: no wait for the kill
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(2900));
    try {
      co_await stuck;
      ADD_FAILURE() << "the call outlived the server";
    } catch (const std::exception&) {
    }
  }());
}

// Close ends a send still writing its line to a server whose own child keeps the pipe without
// reading: the send fails at once, the pipe is not held for good.
TEST(MinimalMcpStdioTransport, CloseEndsASendStillWriting) {
  ka::run([]() -> ka::Task<void> {
    StdioTransport transport("/bin/sh", {"-c", "exec 3<&0; sleep 30 <&3 3<&- & exec sleep 30"});
    co_await transport.start();
    auto sending = ka::spawn(transport.send({{"text", std::string(1 << 20, 'a')}}));
    co_await ka::sleep(50.0);
    co_await transport.close();
    try {
      co_await ka::wait_for(ka::shield(std::move(sending)), 5000.0);
      ADD_FAILURE() << "the send outlived the close";
    } catch (const RuntimeError& error) {
      EXPECT_STREQ(error.what(), "the child's stdin was closed during the write");
    }
  }());
}

// The transport drains standard error, refuses a second start and bounds close.
TEST(MinimalMcpStdioTransport, LifecycleStaysBounded) {
  ka::run([]() -> ka::Task<void> {
    auto transport = std::make_shared<StdioTransport>(KORVEL_MCP_FIXTURE_SERVER,
                                                      std::vector<std::string>{"--ignore-sigterm"});
    try {
      co_await transport->send(Value::object());
      ADD_FAILURE() << "sent before start";
    } catch (const RuntimeError& e) {
      EXPECT_STREQ(e.what(), "StdioTransport not started; call start() first");
    }
    MCPClient client(transport);
    co_await client.start();
    try {
      co_await client.start();
      ADD_FAILURE() << "a second child was started";
    } catch (const RuntimeError&) {
    }
    EXPECT_EQ(
        MCPToolProvider::extract_content(co_await client.call_tool("stderr", {{"bytes", 1 << 20}})),
        "after the flood");
    auto began = std::chrono::steady_clock::now();
    co_await client.close();
    auto took = std::chrono::steady_clock::now() - began;
    EXPECT_GE(took, std::chrono::milliseconds(2900));
    EXPECT_LT(took, std::chrono::milliseconds(6000));
    co_await client.close();
  }());
}

// Kept past its loop (a host's engine outliving async::run, a client not closed on an error path)
// and dropped after: the transport's stderr drain ended with the loop.
ka::Task<void> open_and_keep(std::shared_ptr<MCPClient>* client, bool initialise) {
  *client = fixture_client();
  co_await (*client)->start();
  if (initialise) co_await (*client)->initialize();
}

// Dropped where the loop ran, or on another thread once the loop's own has gone.
TEST(MinimalMcpStdioTransport, DroppedAfterItsLoopTouchesNothingOfIt) {
  for (bool on_another_thread : {false, true}) {
    for (bool initialise : {false, true}) {
      SCOPED_TRACE(initialise ? "an initialised client" : "a started client");
      SCOPED_TRACE(on_another_thread ? "on another thread" : "on the loop's thread");
      std::shared_ptr<MCPClient> client;
      test_support::EndedLoop loop;
      loop.run(open_and_keep(&client, initialise));
      test_support::drop_on(on_another_thread, [&] { client.reset(); });
      EXPECT_EQ(loop.bytes_changed(), 0U);
    }
  }
}

// A client kept from one async::run to the next still reads its server's standard error in the
// later run: a server that logs much goes on answering instead of stalling on a full pipe.
TEST(MinimalMcpStdioTransport, KeptIntoALaterRunStillDrainsTheServersStandardError) {
  auto client =
      std::make_shared<MCPClient>(std::make_shared<StdioTransport>(KORVEL_MCP_FIXTURE_SERVER),
                                  MCPClientOptions{.request_timeout = 20.0});
  ka::run(client->start());
  ka::run(client->initialize());
  EXPECT_EQ(
      MCPToolProvider::extract_content(ka::run(client->call_tool("stderr", {{"bytes", 1 << 20}}))),
      "after the flood");
  ka::run(client->close());
}

// A line is stripped of Unicode white space: one holding only such space is skipped, and JSON
// padded with it is read.
TEST(MinimalMcpStdioTransport, SkipsLinesOfUnicodeWhiteSpace) {
  ka::run([]() -> ka::Task<void> {
    StdioTransport transport(KORVEL_MCP_FIXTURE_SERVER);
    co_await transport.start();
    struct Case {
      const char* line;
      bool is_message;
    };
    std::int64_t id = 0;
    for (const Case& c : {Case{"\u00a0", false}, Case{"\u3000\t\u2029", false},
                          Case{"\u00a0{\"id\": 0}\u00a0", true}}) {
      SCOPED_TRACE(c.line);
      ++id;
      co_await transport.send({{"jsonrpc", "2.0"},
                               {"id", id},
                               {"method", "tools/call"},
                               {"params", {{"name", "raw"}, {"arguments", {{"line", c.line}}}}}});
      if (c.is_message) EXPECT_EQ(co_await transport.receive(), (Value{{"id", 0}}));
      EXPECT_EQ((co_await transport.receive()).at("id"), id);
    }
    co_await transport.close();
  }());
}

// A line that is not JSON and does not begin as an object (the server's own print) is skipped; one
// that begins as an object but is not JSON is the reader's error, and the next line reads on.
TEST(MinimalMcpStdioTransport, SkipsPrintsThatAreNotJson) {
  ka::run([]() -> ka::Task<void> {
    StdioTransport transport(KORVEL_MCP_FIXTURE_SERVER);
    co_await transport.start();
    struct Case {
      const char* line;
      bool refused;
    };
    std::int64_t id = 0;
    for (const Case& c :
         {Case{"paying 10 EUR now", false}, Case{"[INFO] ready", false}, Case{"{\"id\": ", true}}) {
      SCOPED_TRACE(c.line);
      ++id;
      co_await transport.send({{"jsonrpc", "2.0"},
                               {"id", id},
                               {"method", "tools/call"},
                               {"params", {{"name", "raw"}, {"arguments", {{"line", c.line}}}}}});
      if (c.refused) {
        try {
          co_await transport.receive();
          ADD_FAILURE() << "read a broken message";
        } catch (const ValueError&) {
        }
      }
      EXPECT_EQ((co_await transport.receive()).at("id"), id);
    }
    co_await transport.close();
  }());
}

TEST(MinimalMcpToolProvider, ExtractsContent) {
  Value image = {{"type", "image"}, {"data", "..."}};
  struct Case {
    Value result;
    Value output;
  };
  for (const Case& c :
       {Case{{{"content",
               {{{"type", "text"}, {"text", "a"}}, image, {{"type", "text"}, {"text", "b"}}}}},
             "a\nb"},
        Case{{{"content", {image}}}, {{"content", {image}}}},
        Case{Value::object(), Value::object()}, Case{{{"content", {{{"type", "text"}}}}}, ""},
        Case{{{"isError", false}, {"content", {{{"type", "text"}, {"text", "x"}}}}}, "x"},
        Case{Value::array({1}), Value::array({1})},
        // A text that is no text reads as its printed form: failing would send the call again.
        Case{{{"content", {{{"type", "text"}, {"text", nullptr}}}}}, "None"},
        Case{{{"content", {{{"type", "text"}, {"text", 42}}, {{"type", "text"}, {"text", 1.5}}}}},
             "42\n1.5"},
        Case{{{"content", {{{"type", "text"}, {"text", Value::array({1, "a"})}}}}}, "[1, 'a']"},
        Case{{{"content", {{{"type", "text"}, {"text", true}}}}}, "True"}}) {
    SCOPED_TRACE(c.result.dump());
    EXPECT_EQ(MCPToolProvider::extract_content(c.result), c.output);
  }
  try {
    MCPToolProvider::extract_content({{"isError", true}, {"content", Value::array()}});
    ADD_FAILURE() << "no error";
  } catch (const MCPError& e) {
    EXPECT_STREQ(e.what(), "MCP error None: MCP tool returned an error");
  }
}

}  // namespace
}  // namespace korvel::mcp
