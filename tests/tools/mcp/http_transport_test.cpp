// The streamable-HTTP transport against loopback peers and the real server from npm.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>

#include "korvel/async/async.hpp"
#include "korvel/host/json.hpp"
#include "korvel/infrastructure/http/errors.hpp"
#include "korvel/infrastructure/process/process.hpp"
#include "korvel/logging/capture.hpp"
#include "korvel/logging/named_logger.hpp"
#include "korvel/tools/mcp/mcp.hpp"
#include "korvel/tools/runtime.hpp"
#include "peers/http_peer.hpp"
#include "peers/raw_http_peer.hpp"
#include "tools/mcp/mcp_servers.hpp"

namespace korvel::tools::mcp {
namespace {

namespace ka = korvel::async;
using korvel::test::HttpPeer;

// A call, which the server may act on: not safe to send twice.
const Value kRequest = {{"jsonrpc", "2.0"},
                        {"id", 1},
                        {"method", "tools/call"},
                        {"params", {{"name", "pay"}, {"arguments", Value::object()}}}};

// What one request's answer queues, or the MCPError it raises.
struct Outcome {
  std::vector<Value> queued;
  std::optional<MCPError> error;
};

Outcome send_one(const std::string& url, Value message = kRequest, HTTPOptions options = {}) {
  return ka::run([&]() -> ka::Task<Outcome> {
    HTTPTransport transport(url, std::move(options));
    co_await transport.start();
    Outcome outcome;
    try {
      co_await transport.send(message);
    } catch (const MCPError& e) {
      outcome.error = e;
    }
    // Whatever is queued is there at once (the body was read whole): a millisecond is enough.
    for (;;) {
      try {
        outcome.queued.push_back(co_await ka::wait_for(transport.receive(), 1.0));
      } catch (const TimeoutError&) {
        break;
      }
    }
    co_await transport.close();
    co_return outcome;
  }());
}

TEST(McpHttpTransport, QueuesWhatTheAnswerCarries) {
  HttpPeer peer;
  peer.respond("/json", 200, R"({"jsonrpc": "2.0", "id": 1, "result": {}})",
               {{"Content-Type", "application/json; charset=utf-8"}});
  peer.respond("/array", 200, "[1, 2]", {{"Content-Type", "application/json"}});
  peer.respond("/sse", 200,
               "event: message\nid: 7\ndata: {\"a\":\r\ndata:  1}\n\n: comment\ndata:[2]",
               {{"Content-Type", "text/event-stream; charset=utf-8"}});
  // Data is trimmed of Unicode white space, as of ASCII.
  peer.respond("/sse-unicode", 200, "data:\u00a0{\"id\":1}\u00a0\n\ndata:\u3000[3]\u2028\n",
               {{"Content-Type", "text/event-stream"}});
  struct Case {
    const char* path;
    std::vector<Value> queued;
  };
  for (const Case& c :
       {Case{"/json", {{{"jsonrpc", "2.0"}, {"id", 1}, {"result", Value::object()}}}},
        Case{"/array", {Value::array({1, 2})}}, Case{"/sse", {Value{{"a", 1}}, Value::array({2})}},
        Case{"/sse-unicode", {Value{{"id", 1}}, Value::array({3})}}}) {
    SCOPED_TRACE(c.path);
    auto outcome = send_one(peer.url(c.path));
    EXPECT_FALSE(outcome.error) << outcome.error->what();
    EXPECT_EQ(outcome.queued, c.queued);
  }
}

// Every answer it cannot use fails the request as not safe to send again.
TEST(McpHttpTransport, ReportsAnswersItCannotUse) {
  HttpPeer peer;
  peer.respond("/accepted", 202, "");
  peer.respond("/failing", 500, std::string(1000, 'e'), {{"Content-Type", "text/plain"}});
  peer.respond("/gateway", 502, "bad gateway", {{"Content-Type", "text/plain"}});
  peer.respond("/proxy-page", 200, "<html>proxy error</html>",
               {{"Content-Type", "application/json"}});
  peer.respond("/huge", 200, std::string(5000, ' ') + "{}", {{"Content-Type", "application/json"}});
  peer.respond("/bad-sse", 200, "data: {\"ok\": 1}\n\ndata: nope\n\n",
               {{"Content-Type", "text/event-stream"}});
  peer.respond("/not-utf8-sse", 200, "data: \"\xff\"\xc2\n\n",
               {{"Content-Type", "text/event-stream"}});
  peer.redirect("/moved", 307, "/target");
  peer.respond("/target", 200, "{}", {{"Content-Type", "application/json"}});
  struct Case {
    const char* path;
    const char* message_start;
    Value details;
    std::size_t queued;
  };
  for (const Case& c :
       {Case{"/accepted", "mcp server sent a non-JSON body", {{"body", ""}}, 0},
        Case{"/failing", "mcp http 500 from server", {{"body", std::string(500, 'e')}}, 0},
        Case{"/gateway", "mcp http 502 from server", {{"body", "bad gateway"}}, 0},
        Case{"/proxy-page", "mcp server sent a non-JSON body", nullptr, 0},
        Case{"/huge", "mcp http response could not be read", nullptr, 0},
        Case{"/bad-sse", "mcp server sent non-JSON SSE data", {{"payload", "nope"}}, 1},
        Case{"/not-utf8-sse", "mcp server sent non-JSON SSE data", nullptr, 0},
        Case{"/moved", "mcp server sent a non-JSON body", {{"body", ""}}, 0}}) {
    SCOPED_TRACE(c.path);
    auto outcome = send_one(peer.url(c.path), kRequest, {.max_message_bytes = 4096});
    if (!outcome.error) {
      ADD_FAILURE() << "no error";
      continue;
    }
    EXPECT_EQ(std::string(outcome.error->what()).rfind(c.message_start, 0), 0u)
        << outcome.error->what();
    if (!c.details.is_null()) EXPECT_EQ(outcome.error->details(), c.details);
    EXPECT_EQ(outcome.queued.size(), c.queued);
    // The server answered, so it had the request and may have run it.
    EXPECT_FALSE(outcome.error->retryable());
  }
  for (const auto& seen : peer.requests()) EXPECT_NE(seen.path, "/target") << "redirect followed";
}

// Notifications and answers to server requests read no reply: a 202 with an empty body is fine.
TEST(McpHttpTransport, MessagesWithoutReplyIgnoreTheBody) {
  HttpPeer peer;
  peer.respond("/mcp", 202, "");
  for (const Value& message :
       {Value{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}},
        Value{{"jsonrpc", "2.0"}, {"id", "s1"}, {"result", Value::object()}}}) {
    SCOPED_TRACE(message.dump());
    auto outcome = send_one(peer.url("/mcp"), message);
    EXPECT_FALSE(outcome.error) << outcome.error->what();
    EXPECT_TRUE(outcome.queued.empty());
  }
}

TEST(McpHttpTransport, KeepsTheSessionIdAndEndsTheSessionOnClose) {
  HttpPeer peer;
  const std::string secret = "Bearer sk-korvel-header-secret";
  peer.handle("/mcp", [](const httplib::Request& request, httplib::Response& response) {
    if (request.method == "DELETE") {
      response.status = 405;
      return;
    }
    if (request.body.find("\"initialize\"") != std::string::npos) {
      response.set_header("Mcp-Session-Id", "session-42");
    }
    auto message = nlohmann::json::parse(request.body);
    if (!message.contains("id")) {
      response.status = 202;
      return;
    }
    response.set_content("data: " +
                             nlohmann::json{{"jsonrpc", "2.0"},
                                            {"id", message["id"]},
                                            {"result", {{"protocolVersion", "2025-06-18"}}}}
                                 .dump() +
                             "\n\n",
                         "text/event-stream");
  });
  auto log = logging::get_named_logger("korvel.tools.mcp");
  auto previous = log->level();
  log->set_level(logging::Level::DEBUG);
  logging::LogCapture capture;
  ka::run([&]() -> ka::Task<void> {
    auto transport = std::make_shared<HTTPTransport>(
        peer.url("/mcp"), HTTPOptions{.headers = {{"Authorization", secret}, {"Accept", "*/*"}}});
    MCPSession session(transport);
    co_await session.initialize();
    EXPECT_EQ(transport->session_id().value_or(""), "session-42");
    EXPECT_TRUE(co_await session.ping());
    co_await session.close();
  }());
  log->set_level(previous);
  auto seen = peer.requests();
  ASSERT_EQ(seen.size(), 4u);  // initialize, initialized, ping, DELETE
  EXPECT_EQ(seen[0].header("Mcp-Session-Id"), "");
  EXPECT_EQ(seen[0].header("Accept"), "*/*");
  for (std::size_t i = 1; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].header("Mcp-Session-Id"), "session-42");
  }
  EXPECT_EQ(seen[3].method, "DELETE");
  for (const auto& record : capture.records()) {
    EXPECT_EQ(record.message.find("sk-korvel"), std::string::npos) << record.message;
    EXPECT_EQ(record.extra.dump().find("sk-korvel"), std::string::npos);
  }
}

// The endpoint URL may carry a password and a key in its query: an error shows it without them,
// as every other error of the library shows a URL.
TEST(McpHttpTransport, ErrorsShowTheUrlWithoutItsSecrets) {
  HttpPeer peer;
  peer.slow_head("/slow", 3000, "{}");
  peer.respond("/huge", 200, std::string(5000, ' ') + "{}", {{"Content-Type", "application/json"}});
  for (const char* path : {"/slow", "/huge"}) {
    SCOPED_TRACE(path);
    const std::string plain = peer.url(path);
    std::string url = plain + "?api_key=QSECRET42";
    url.insert(url.find("//") + 2, "agent:PWSECRET42@");
    auto outcome = send_one(url, kRequest, {.timeout = 0.3, .max_message_bytes = 4096});
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->details()["url"], plain);
    const std::string shown = std::string(outcome.error->what()) + outcome.error->details().dump();
    EXPECT_EQ(shown.find("SECRET42"), std::string::npos) << shown;
  }
}

int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

TEST(McpHttpTransport, TimeOutsSayWhetherTheRequestMayHaveArrived) {
  HttpPeer peer;
  peer.slow_head("/slow", 3000, "{}");
  auto read = send_one(peer.url("/slow"), kRequest, {.timeout = 0.3});
  ASSERT_TRUE(read.error);
  EXPECT_STREQ(read.error->what(), "mcp http request timed out after 0.3s");
  EXPECT_EQ(read.error->details(), (Value{{"url", peer.url("/slow")}, {"kind", "ReadTimeout"}}));
  EXPECT_FALSE(read.error->retryable());

  // A listener that accepts nothing, its queue full: connecting never completes.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listener, 0);
  socklen_t size = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  std::vector<int> fillers;
  for (int i = 0; i < 8; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    fillers.push_back(fd);
  }
  std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/mcp";
  auto connect = send_one(url, kRequest, {.timeout = 0.3});
  for (int fd : fillers) ::close(fd);
  ::close(listener);
  ASSERT_TRUE(connect.error);
  EXPECT_EQ(connect.error->details().value("kind", ""), "ConnectTimeout");
  EXPECT_TRUE(connect.error->retryable());
}

// How a tools/call answer breaks off once the server has run the call.
enum class Cut {
  short_body,
  mid_chunk,
  reset_after_status,
  stream_end,
  no_answer_on_kept_connection
};

// A server with one tool, "pay", whose calls it counts and whose answers it cuts as `cut` says.
test::RawHttpPeer::Reply paying_server(const ::korvel::test::RawHttpPeer::Request& request, Cut cut,
                                       std::atomic<int>& calls) {
  using Peer = ::korvel::test::RawHttpPeer;
  const Value message = host::json_loads(request.body);
  if (!message.contains("id")) return {"HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\n\r\n"};
  Value answer = {{"jsonrpc", "2.0"}, {"id", message["id"]}, {"result", Value::object()}};
  if (message["method"] == "initialize") {
    answer["result"] = {{"protocolVersion", PROTOCOL_VERSION}, {"capabilities", Value::object()}};
  } else if (message["method"] == "tools/list") {
    answer["result"] = {{"tools", Value::array({Value{{"name", "pay"}}})}};
  }
  if (message["method"] != "tools/call") return Peer::ok(answer.dump());
  ++calls;  // the payment is made
  answer["result"] = {{"content", Value::array({Value{{"type", "text"}, {"text", "paid"}}})}};
  const std::string body = answer.dump();
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
  const auto chunk_size = [](std::size_t size) { return fmt::format("{:x}\r\n", size); };
  switch (cut) {
    case Cut::short_body:
      return {head + fmt::format("Content-Length: {}\r\n\r\n", body.size()) + body.substr(0, 10),
              Peer::End::close};
    case Cut::mid_chunk:
      return {head + "Transfer-Encoding: chunked\r\n\r\n" + chunk_size(body.size()) +
                  body.substr(0, 10),
              Peer::End::close};
    case Cut::reset_after_status:
      return {head, Peer::End::reset};
    case Cut::stream_end: {
      // The whole event, then the connection ends before the stream's last chunk.
      const std::string event = "data: " + body + "\n\n";
      return {
          "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
          "Transfer-Encoding: chunked\r\n\r\n" +
              chunk_size(event.size()) + event + "\r\n",
          Peer::End::close};
    }
    case Cut::no_answer_on_kept_connection:
      break;
  }
  // Read, then the connection closes without a byte of answer. The call comes on a kept
  // connection; after a stall of 2 s, on a new one, where it fails alike.
  return {"", Peer::End::close};
}

TEST(McpHttpTransport, ACallWhoseAnswerBreaksOffIsNotSentAgain) {
  for (const Cut cut : {Cut::short_body, Cut::mid_chunk, Cut::reset_after_status, Cut::stream_end,
                        Cut::no_answer_on_kept_connection}) {
    SCOPED_TRACE(static_cast<int>(cut));
    std::atomic<int> calls{0};
    ::korvel::test::RawHttpPeer peer([&](const ::korvel::test::RawHttpPeer::Request& request) {
      return paying_server(request, cut, calls);
    });
    ka::run([&]() -> ka::Task<void> {
      auto session =
          std::make_shared<MCPSession>(std::make_shared<HTTPTransport>(peer.url("/mcp")));
      co_await session->initialize();
      auto provider =
          std::make_shared<MCPToolProvider>(session, MCPToolProviderOptions{.name = "pay"});
      co_await provider->refresh();
      ToolRuntime runtime;  // three retries
      runtime.provider_registry().register_(provider);
      auto result =
          co_await runtime.execute({.id = "c1", .name = "pay", .arguments = Value::object()},
                                   std::make_shared<const ToolContext>());
      EXPECT_FALSE(result.success);
      EXPECT_EQ(result.error_code.value_or(""), "ToolExecutionError")
          << result.error_message.value_or("");
      EXPECT_EQ(calls, 1) << "the call ran again";

      // A host calling the session gets the session's own error, the HTTP client's as its cause.
      EXPECT_TRUE(co_await session->ping());
      try {
        co_await session->tools_call("pay", Value::object());
        ADD_FAILURE() << "no error";
      } catch (const MCPError& e) {
        EXPECT_FALSE(e.retryable()) << e.what();
        try {
          std::rethrow_exception(e.cause());
        } catch (const infrastructure::http::HttpError& cause) {
          EXPECT_TRUE(cause.may_have_been_delivered()) << cause.what();
        } catch (...) {
          ADD_FAILURE() << "the cause is not the HTTP client's error";
        }
      }
      EXPECT_EQ(calls, 2);
      co_await session->close();
    }());
  }

  // A request that never went out is the HTTP client's error, which says it may be sent again.
  int released = 0;
  {
    HttpPeer gone;
    released = gone.port();
  }
  ka::run([&]() -> ka::Task<void> {
    HTTPTransport transport("http://127.0.0.1:" + std::to_string(released) + "/mcp");
    co_await transport.start();
    try {
      co_await transport.send(kRequest);
      ADD_FAILURE() << "no error";
    } catch (const infrastructure::http::HttpConnectionError& e) {
      EXPECT_TRUE(e.retryable()) << e.what();
    }
  }());
}

// The requests that change nothing are safe to send twice: one whose kept connection closes after
// it was read, before any answer, goes out again on a new connection; a call does not.
TEST(McpHttpTransport, RequestsThatChangeNothingAreSentAgainWhereACallIsNot) {
  using Peer = ::korvel::test::RawHttpPeer;
  std::mutex mutex;
  std::map<std::string, int> received;
  std::set<std::string> cut;
  Peer peer([&](const Peer::Request& request) -> Peer::Reply {
    const Value message = host::json_loads(request.body);
    const std::string method = message.at("method");
    std::lock_guard lock(mutex);
    ++received[method];
    // The first of each method on a kept connection is read, then the connection closes; so is
    // every call, which goes out on a fresh connection after an idle of 2 s (a stalled machine).
    if (method == "tools/call" || (request.place > 0 && cut.insert(method).second)) {
      return {"", Peer::End::close};
    }
    return Peer::ok(
        Value{{"jsonrpc", "2.0"}, {"id", message.at("id")}, {"result", Value::object()}}.dump());
  });
  const std::vector<std::string> methods = {"initialize",   "tools/list", "resources/list",
                                            "prompts/list", "ping",       "tools/call"};
  ka::run([&]() -> ka::Task<void> {
    HTTPTransport transport(peer.url("/mcp"));
    co_await transport.start();
    for (std::size_t id = 0; id < methods.size(); ++id) {
      SCOPED_TRACE(methods[id]);
      const bool call = methods[id] == "tools/call";
      try {
        co_await transport.send({{"jsonrpc", "2.0"}, {"id", id}, {"method", methods[id]}});
        EXPECT_EQ((co_await transport.receive()).at("id"), id);
        EXPECT_FALSE(call) << "no failure";
      } catch (const MCPError& e) {
        EXPECT_TRUE(call) << e.what();
        EXPECT_FALSE(e.retryable());
      }
    }
  }());
  EXPECT_EQ(received, (std::map<std::string, int>{{"initialize", 1},
                                                  {"tools/list", 2},
                                                  {"resources/list", 2},
                                                  {"prompts/list", 2},
                                                  {"ping", 2},
                                                  {"tools/call", 1}}));
}

// The real server over streamable HTTP, reached by the tool runtime.
TEST(McpHttpTransport, EverythingServerOverStreamableHttp) {
  KORVEL_REQUIRE_NPM_SERVER(everything, "server-everything", {"streamableHttp"});
  int port = free_port();
  ka::run([&]() -> ka::Task<void> {
    namespace process = infrastructure::process;
    auto environment = std::map<std::string, std::string>{{"PORT", std::to_string(port)},
                                                          {"PATH", std::getenv("PATH")}};
    auto server = process::Process::spawn(
        everything, {.environment = environment, .stdout_mode = process::Stdio::discard});
    // Ready once it says it listens; node starts slowly on a busy machine.
    for (;;) {
      auto line = co_await ka::wait_for(server.stderr_pipe().read_line(), 30'000.0);
      if (!line || line->find("listening on port") != std::string::npos) break;
    }
    auto transport =
        std::make_shared<HTTPTransport>("http://127.0.0.1:" + std::to_string(port) + "/mcp");
    auto session = std::make_shared<MCPSession>(transport);
    co_await session->initialize();
    EXPECT_EQ(session->server_protocol_version().value_or(""), PROTOCOL_VERSION);
    EXPECT_FALSE(transport->session_id().value_or("").empty());
    auto provider = std::make_shared<MCPToolProvider>(
        session, MCPToolProviderOptions{.name = "everything", .prefix = "everything"});
    co_await provider->refresh();
    ToolRuntime runtime;
    runtime.provider_registry().register_(provider);
    auto result = co_await runtime.execute(
        {.id = "c1", .name = "everything:echo", .arguments = {{"message", "over http"}}},
        std::make_shared<const ToolContext>());
    EXPECT_TRUE(result.success) << result.error_message.value_or("");
    EXPECT_EQ(result.output, "Echo: over http");
    EXPECT_TRUE(co_await session->ping());
    co_await session->close();
    co_await server.stop(3000.0);
  }());
}

}  // namespace
}  // namespace korvel::tools::mcp
