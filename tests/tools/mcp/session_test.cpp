// The session and the stdio transport against a server of our own that misbehaves on purpose.
#include "korvel/tools/mcp/session.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "korvel/async/async.hpp"
#include "korvel/logging/capture.hpp"
#include "korvel/logging/named_logger.hpp"
#include "korvel/tools/mcp/errors.hpp"
#include "support/ended_loop.hpp"

namespace korvel::tools::mcp {
namespace {

namespace ka = korvel::async;

std::vector<std::string> fixture(std::vector<std::string> options = {}) {
  std::vector<std::string> argv{KORVEL_MCP_FIXTURE_SERVER};
  argv.insert(argv.end(), options.begin(), options.end());
  return argv;
}

// Runs `body` on an initialized session over the fixture server, then closes it. Starting the
// server and the handshake have the default time-out: a test that needs a short one sets it for
// the call it tests.
template <class Body>
void with_session(Body body, std::vector<std::string> options = {}, StdioOptions stdio = {}) {
  ka::run([&]() -> ka::Task<void> {
    MCPSession session(std::make_shared<StdioTransport>(fixture(options), stdio));
    co_await session.initialize();
    co_await body(session);
    co_await session.close();
  }());
}

// The MCPError `call` raises; a failure when it raises none.
ka::Task<MCPError> mcp_error_of(ka::Task<Value> call) {
  try {
    co_await std::move(call);
  } catch (const MCPError& e) {
    co_return e;
  }
  ADD_FAILURE() << "no MCPError";
  co_return MCPError("none");
}

TEST(McpSession, ListsEveryPageInOrder) {
  with_session(
      [](MCPSession& session) -> ka::Task<void> {
        auto tools = co_await session.tools_list();
        EXPECT_EQ(tools.size(), 1000u);
        for (std::size_t i = 0; i < tools.size(); ++i) {
          if (tools[i].at("name") != "tool_" + std::to_string(i)) {
            ADD_FAILURE() << "tool " << i << " is " << tools[i].at("name");
            break;
          }
        }
      },
      {"--pages=10"});
}

TEST(McpSession, RefusesCursorsThatRepeatOrNeverEnd) {
  struct Case {
    const char* option;
    const char* message;
    Value details;
  };
  for (const Case& c : {Case{"--repeat-cursor",
                             "mcp server repeated a tools/list cursor",
                             {{"cursor", "p1"}, {"pages", 1}}},
                        Case{"--endless-cursor",
                             "mcp server paginated tools/list past the page limit",
                             {{"max_pages", 1000}}}}) {
    SCOPED_TRACE(c.option);
    with_session(
        [&](MCPSession& session) -> ka::Task<void> {
          auto error = co_await mcp_error_of(
              [&]() -> ka::Task<Value> { co_return Value(co_await session.tools_list()); }());
          EXPECT_STREQ(error.what(), c.message);
          EXPECT_EQ(error.details(), c.details);
        },
        {c.option});
  }
}

// Notifications are skipped, sixteen server requests answered ("ping" with a result, others
// with "method not found"), the seventeenth not, answers to other ids dropped (a text or
// boolean id never matches), and the call still gets its own answer.
TEST(McpSession, SortsServerTrafficDuringARoundTrip) {
  with_session([](MCPSession& session) -> ka::Task<void> {
    EXPECT_EQ(co_await session.tools_call("chatter", Value::object()), "after the chatter");
    Value answers = co_await session.tools_call("answers", Value::object());
    EXPECT_EQ(answers.size(), 16u);
    if (answers.size() < 2) co_return;
    EXPECT_EQ(answers[0], (Value{{"jsonrpc", "2.0"}, {"id", 100}, {"result", Value::object()}}));
    EXPECT_EQ(answers[1],
              (Value{{"jsonrpc", "2.0"},
                     {"id", "s1"},
                     {"error", {{"code", -32601}, {"message", "method not found: roots/list"}}}}));
    EXPECT_EQ(answers[3].at("id"), "s3");
    EXPECT_EQ(answers[3].at("result"), Value::object());
    for (const auto& answer : answers) EXPECT_NE(answer.at("id"), 116);
  });
}

// The server's own request under the pending id is answered as a request, not taken as the
// reply; a reply under 2.0 answers request 2.
TEST(McpSession, RepliesMatchByValueAndNeverCarryAMethod) {
  with_session([](MCPSession& session) -> ka::Task<void> {
    EXPECT_EQ(co_await session.tools_call("request_under_your_id", Value::object()),
              "after the request under your id");
    EXPECT_EQ(co_await session.tools_call("float_id", Value::object()),
              "answered under a float id");
    Value answers = co_await session.tools_call("answers", Value::object());
    EXPECT_EQ(answers,
              Value::array(
                  {{{"jsonrpc", "2.0"},
                    {"id", 2},
                    {"error", {{"code", -32601}, {"message", "method not found: roots/list"}}}}}));
  });
}

// The short time-out covers the tested call alone: a server slower to start than that time-out
// still completes its handshake, and the next call has the default time-out again. The server
// answers well after the time-out, so nothing but the time-out can end the call.
TEST(McpSession, TimedOutCallIsNotRetryableAndItsLateAnswerIsDropped) {
  with_session(
      [](MCPSession& session) -> ka::Task<void> {
        session.set_timeout(0.5);
        auto error = co_await mcp_error_of(session.tools_call("sleep", {{"ms", 2000}}));
        session.set_timeout(30.0);
        EXPECT_STREQ(error.what(), "mcp request 'tools/call' timed out after 0.5s");
        EXPECT_EQ(error.details(), (Value{{"method", "tools/call"}, {"delivered", true}}));
        EXPECT_FALSE(error.retryable());
        bool caused_by_timeout = false;
        try {
          if (error.cause()) std::rethrow_exception(error.cause());
        } catch (const TimeoutError&) {
          caused_by_timeout = true;
        }
        EXPECT_TRUE(caused_by_timeout);
        // The late answer of the abandoned call comes first and is dropped.
        EXPECT_EQ(co_await session.tools_call("echo", {{"text", "next"}}), "next");
      },
      {"--slow-start=1000"});
}

TEST(McpSession, ReportsErrorAnswersAndToolErrors) {
  with_session([](MCPSession& session) -> ka::Task<void> {
    auto error = co_await mcp_error_of(session.tools_call("nope", Value::object()));
    EXPECT_STREQ(error.what(), "mcp error -32602: Unknown tool: nope");
    EXPECT_EQ(error.details(), (Value{{"code", -32602}, {"message", "Unknown tool: nope"}}));
    EXPECT_FALSE(error.retryable());  // the server had the request
    try {
      co_await session.tools_call("fail", Value::object());
      ADD_FAILURE() << "no MCPToolError";
    } catch (const MCPToolError& e) {
      EXPECT_STREQ(e.what(), "Execution failed for tool 'fail': it went wrong");
    }
    EXPECT_TRUE(co_await session.ping());
  });
}

TEST(McpSession, RefusesOperationsBeforeTheHandshake) {
  ka::run([]() -> ka::Task<void> {
    MCPSession session(std::make_shared<StdioTransport>(fixture()));
    try {
      co_await session.ping();
      ADD_FAILURE() << "ping before initialize";
    } catch (const MCPError& e) {
      EXPECT_STREQ(e.what(), "session not initialized — call initialize() first");
    }
    co_await session.close();
  }());
}

// A line of the server's own that is not JSON and does not begin as an object (a print, a
// banner, a blank, a few megabytes of text) is skipped with a debug record: the call gets its
// answer.
TEST(McpSession, StrayLinesThatAreNotJsonAreSkipped) {
  auto log = logging::get_named_logger("korvel.tools.mcp.transport");
  auto previous = log->level();
  log->set_level(logging::Level::DEBUG);
  for (const std::string& line :
       {std::string(), std::string(" \r"), std::string("paying 10 EUR now"),
        std::string("[INFO] listening on stdio"), std::string(300, '[') + std::string(300, ']'),
        std::string(3 << 20, 'x')}) {
    SCOPED_TRACE(line.substr(0, 20));
    logging::LogCapture capture(logging::Level::DEBUG);
    with_session([&](MCPSession& session) -> ka::Task<void> {
      EXPECT_EQ(co_await session.tools_call("raw", {{"line", line}}), "after the raw line");
    });
    std::size_t notes = 0;
    for (const auto& record : capture.records()) {
      notes +=
          record.message.rfind("skipping a line of mcp server stdout that is not JSON: ", 0) == 0;
    }
    EXPECT_EQ(notes, 1u);
  }
  log->set_level(previous);
}

// A line that is no message fails the request it came with, not retryable (the server had the
// request); the next request reads on normally.
TEST(McpSession, BadMessagesFailOneRequestEach) {
  struct Case {
    std::string line;
    const char* message;
    Value details;
  };
  for (const Case& c :
       {Case{"[1, 2]", "mcp server sent a non-object message", {{"line", "[1, 2]\n"}}},
        Case{"42", "mcp server sent a non-object message", {{"line", "42\n"}}},
        Case{"{\"jsonrpc\": ", "mcp server sent a non-JSON line", {{"line", "{\"jsonrpc\": \n"}}},
        Case{" {broken", "mcp server sent a non-JSON line", {{"line", " {broken\n"}}}}) {
    SCOPED_TRACE(c.line);
    with_session([&](MCPSession& session) -> ka::Task<void> {
      auto error = co_await mcp_error_of(session.tools_call("raw", {{"line", c.line}}));
      EXPECT_STREQ(error.what(), c.message);
      EXPECT_EQ(error.details(), c.details);
      EXPECT_FALSE(error.retryable());
      EXPECT_EQ(co_await session.tools_call("echo", {{"text", "still here"}}), "still here");
    });
  }
}

// A line of exactly the limit is read (here: text, so skipped); one byte more is refused, not
// retryable, and skipped whole, so the next message is read as it was sent.
TEST(McpSession, LongLinesAreRefusedAndSkipped) {
  for (std::size_t limit : {std::size_t{0}, std::size_t{1000}}) {
    std::size_t effective = limit ? limit : MAX_MESSAGE_BYTES;
    SCOPED_TRACE(effective);
    with_session(
        [&](MCPSession& session) -> ka::Task<void> {
          EXPECT_EQ(co_await session.tools_call("big", {{"bytes", effective}}),
                    "after the big line");
          auto over = co_await mcp_error_of(session.tools_call("big", {{"bytes", effective + 1}}));
          EXPECT_STREQ(over.what(), "mcp server sent a message too large to read");
          EXPECT_EQ(over.details(), (Value{{"max_message_bytes", effective}}));
          EXPECT_NE(over.cause(), nullptr);
          EXPECT_FALSE(over.retryable());
          EXPECT_EQ(co_await session.tools_call("echo", {{"text", "b"}}), "b");
        },
        {}, {.max_message_bytes = limit});
  }
}

// A request cut by its time-out while its line is being written (the server busy, not reading)
// still reaches the server whole, so the next request is read as sent and answered.
TEST(McpSession, CutSendStillEndsItsLine) {
  with_session([](MCPSession& session) -> ka::Task<void> {
    session.set_timeout(0.2);
    auto busy = co_await mcp_error_of(session.tools_call("sleep", {{"ms", 700}}));
    EXPECT_FALSE(busy.retryable());
    auto cut =
        co_await mcp_error_of(session.tools_call("echo", {{"text", std::string(1 << 20, 'a')}}));
    EXPECT_EQ(cut.details(), (Value{{"method", "tools/call"}, {"delivered", true}}));
    EXPECT_FALSE(cut.retryable());
    session.set_timeout(5.0);
    EXPECT_EQ(co_await session.tools_call("echo", {{"text", "small"}}), "small");
  });
}

// A request that times out waiting for its turn was never written: retryable.
TEST(McpSession, RequestNeverSentStaysRetryable) {
  with_session([](MCPSession& session) -> ka::Task<void> {
    session.set_timeout(0.6);
    auto first = ka::spawn(mcp_error_of(session.tools_call("sleep", {{"ms", 1000}})));
    co_await ka::sleep(50.0);
    session.set_timeout(0.2);
    auto queued = co_await mcp_error_of(session.tools_call("echo", {{"text", "queued"}}));
    EXPECT_EQ(queued.details(), (Value{{"method", "tools/call"}, {"delivered", false}}));
    EXPECT_TRUE(queued.retryable());
    EXPECT_FALSE((co_await first).retryable());
    session.set_timeout(30.0);
  });
}

// A server flooding its standard error without a newline does not stall; the flood is logged in
// pieces no longer than the limit and a chunk.
TEST(McpSession, StderrFloodIsDrainedInBoundedPieces) {
  auto log = logging::get_named_logger("korvel.tools.mcp");
  auto previous = log->level();
  log->set_level(logging::Level::DEBUG);
  logging::LogCapture capture;
  with_session([](MCPSession& session) -> ka::Task<void> {
    EXPECT_EQ(co_await session.tools_call("stderr", {{"bytes", 5 << 20}}), "after the flood");
    // Give the drain a turn to log what arrived.
    co_await ka::sleep(200.0);
  });
  log->set_level(previous);
  const std::string prefix = "mcp server stderr: ";
  std::size_t pieces = 0;
  for (const auto& record : capture.records()) {
    if (record.message.rfind(prefix, 0) != 0) continue;
    ++pieces;
    std::size_t size = record.message.size() - prefix.size();
    EXPECT_GT(size, MAX_MESSAGE_BYTES);
    EXPECT_LE(size, MAX_MESSAGE_BYTES + 8192);
  }
  EXPECT_EQ(pieces, 1u);
}

TEST(McpSession, LastAnswerWithoutNewlineThenEndOfStream) {
  with_session([](MCPSession& session) -> ka::Task<void> {
    EXPECT_EQ(co_await session.tools_call("exit", Value::object()), "bye");
    try {
      co_await session.tools_call("echo", {{"text", "gone"}});
      ADD_FAILURE() << "the exited server answered";
    } catch (const MCPError& e) {
      std::string message = e.what();
      EXPECT_TRUE(message == "mcp server closed stdout" ||
                  message == "mcp server stdin write failed")
          << message;
    }
  });
}

// Close ends a send still writing its line to a server whose own child keeps the pipe without
// reading: the send fails at once, the pipe is not held for good.
TEST(McpSession, CloseEndsASendStillWriting) {
  ka::run([]() -> ka::Task<void> {
    StdioTransport transport({"/bin/sh", "-c", "exec 3<&0; sleep 30 <&3 3<&- & exec sleep 30"});
    co_await transport.start();
    auto sending = ka::spawn(transport.send({{"text", std::string(1 << 20, 'a')}}));
    co_await ka::sleep(50.0);
    co_await transport.close();
    try {
      co_await ka::wait_for(ka::shield(std::move(sending)), 5000.0);
      ADD_FAILURE() << "the send outlived the close";
    } catch (const MCPError& error) {
      EXPECT_STREQ(error.what(), "mcp server stdin is closed");
    }
  }());
}

// Timed from the close alone: starting the server takes as long as the machine makes it.
TEST(McpSession, ServerIgnoringSigtermIsKilledAfterTheGracePeriod) {
  std::chrono::steady_clock::time_point began;
  with_session(
      [&began](MCPSession&) -> ka::Task<void> {
        began = std::chrono::steady_clock::now();
        co_return;
      },
      {"--ignore-sigterm"});
  auto took = std::chrono::steady_clock::now() - began;
  EXPECT_GE(took, std::chrono::milliseconds(2900));
  EXPECT_LT(took, std::chrono::milliseconds(6000));
}

// Kept past its loop (a host's engine outliving async::run, a session not closed on an error
// path) and dropped after: the transport's stderr drain ended with the loop.
ka::Task<void> open_and_keep(std::shared_ptr<MCPSession>* session,
                             std::shared_ptr<StdioTransport>* transport, bool initialise) {
  *transport = std::make_shared<StdioTransport>(fixture());
  if (initialise) {
    *session = std::make_shared<MCPSession>(*transport);
    co_await (*session)->initialize();
  } else {
    co_await (*transport)->start();
  }
}

// Dropped where the loop ran, or on another thread once the loop's own has gone.
TEST(McpSession, DroppedAfterItsLoopTouchesNothingOfIt) {
  for (bool on_another_thread : {false, true}) {
    for (bool initialise : {false, true}) {
      SCOPED_TRACE(initialise ? "an initialised session" : "a started transport");
      SCOPED_TRACE(on_another_thread ? "on another thread" : "on the loop's thread");
      std::shared_ptr<MCPSession> session;
      std::shared_ptr<StdioTransport> transport;
      test_support::EndedLoop loop;
      loop.run(open_and_keep(&session, &transport, initialise));
      test_support::drop_on(on_another_thread, [&] {
        session.reset();
        transport.reset();
      });
      EXPECT_EQ(loop.bytes_changed(), 0U);
    }
  }
}

// A session kept from one async::run to the next (a host running the loop once per command)
// still reads its server's standard error in the later run: a server that logs much goes on
// answering instead of stalling on a full pipe.
TEST(McpSession, KeptIntoALaterRunStillDrainsTheServersStandardError) {
  auto session = std::make_shared<MCPSession>(std::make_shared<StdioTransport>(fixture()), 20.0);
  ka::run(session->initialize());
  EXPECT_EQ(ka::run(session->tools_call("stderr", {{"bytes", 1 << 20}})), "after the flood");
  ka::run(session->close());
}

TEST(McpSession, StartErrorsPassUnchanged) {
  ka::run([]() -> ka::Task<void> {
    MCPSession session(std::make_shared<StdioTransport>(
        std::vector<std::string>{"/nonexistent/korvel-mcp-server"}));
    try {
      co_await session.initialize();
      ADD_FAILURE() << "started a missing program";
    } catch (const MCPError&) {
      ADD_FAILURE() << "spawn error wrapped";
    } catch (const std::exception&) {
    }
  }());
}

}  // namespace
}  // namespace korvel::tools::mcp
