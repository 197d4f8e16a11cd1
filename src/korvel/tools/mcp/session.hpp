// `MCPSession`: the JSON-RPC side of an MCP client over any `Transport`.
//
// It runs the handshake, lists the server's tools page by page, calls tools and pings, one round
// trip at a time (a FIFO lock), each under the session's time-out, which counts the wait for the
// lock too. A request that fails once it was handed to the transport (a time-out after that, an
// error answer, a bad or oversized message, the server's end, a CancelledError the send or the
// receive raised of its own) fails with an MCPError that is not retryable: the server may have
// acted on it.
// A cancel of the calling task passes through. While it waits for its answer it ignores server
// notifications, answers up to 16 server requests ("ping" with a result, anything else with "method
// not found") and drops answers to other requests. A closed session refuses everything.
//
//   MCPSession session(std::make_shared<StdioTransport>(command), 30.0);
//   co_await session.initialize();
//   for (const Value& tool : co_await session.tools_list()) show(tool.at("name"));
//   Value answer = co_await session.tools_call("echo", {{"message", "hi"}});
//   co_await session.close();
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "korvel/async/lock.hpp"
#include "korvel/async/task.hpp"
#include "korvel/host/value.hpp"
#include "korvel/tools/mcp/transport.hpp"

namespace korvel::tools::mcp {

inline constexpr const char* PROTOCOL_VERSION = "2025-06-18";
inline constexpr int MAX_SERVER_REQUESTS_ANSWERED_PER_ROUND_TRIP = 16;
inline constexpr int MAX_TOOL_LIST_PAGES = 1000;

class MCPSession {
 public:
  // `timeout` in seconds bounds every request, the wait for the lock included.
  explicit MCPSession(TransportPtr transport, double timeout = 30.0);

  // Starts the transport and runs the handshake; nothing when already done. On a failed
  // handshake the transport is closed again and the error raised.
  async::Task<void> initialize();
  // The server's tools (maps, in server order) across all pages.
  async::Task<std::vector<Value>> tools_list();
  // The call's structured content when the server gave one, else its text parts joined.
  // MCPToolError when the server flags the result as an error.
  async::Task<Value> tools_call(std::string name, Value arguments);
  // True, or raises.
  async::Task<bool> ping();
  // Closes the transport once; every operation afterwards raises "mcp session closed".
  async::Task<void> close();

  bool closed() const noexcept { return closed_; }
  bool initialized() const noexcept { return initialized_; }
  double timeout() const noexcept { return timeout_; }
  // Changes the time-out of the requests started from now on.
  void set_timeout(double seconds) noexcept { timeout_ = seconds; }
  // The protocol version the server answered with; absent before a handshake.
  const std::optional<std::string>& server_protocol_version() const noexcept {
    return server_protocol_version_;
  }

 private:
  async::Task<Value> request(std::string method, Value params);
  async::Task<Value> locked_round_trip(const Value& request, std::int64_t id, bool* delivered);
  async::Task<Value> round_trip(const Value& request, std::int64_t id, bool* delivered);
  // Hands `message` to the transport; a CancelledError the send ends with of its own fails as an
  // MCPError that is not retryable, and a cancel of the caller passes on.
  async::Task<void> send(Value message);
  // Reads until the answer to request `id`; what fails here is never retryable.
  async::Task<Value> answer_to(std::int64_t id);
  async::Task<void> answer_server_request(const Value& message);
  void require_open() const;
  void require_initialized() const;

  TransportPtr transport_;
  double timeout_;
  std::int64_t next_id_ = 0;
  bool initialized_ = false;
  bool closed_ = false;
  std::optional<std::string> server_protocol_version_;
  async::Lock lock_;
};

// The text parts of a tool result, joined without separator.
std::string joined_text(const Value& result);

}  // namespace korvel::tools::mcp
