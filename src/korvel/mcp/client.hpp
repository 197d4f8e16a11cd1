// The minimal MCP client: handshake, a one-page tool listing and tool calls over an exchangeable
// transport, offered as an `interfaces::ai::MCPServer`.
//
// Round trips run one at a time (a lock) and each waits at most `request_timeout` seconds for
// its reply; messages with other ids, notifications and the server's own requests are dropped.
// The first `list_tools` or `call_tool` runs the handshake when the host did not.
//
//   korvel::mcp::MCPClient client(transport);  // any MCPTransport, e.g. a StdioTransport
//   co_await client.start();
//   auto tools = co_await client.list_tools();
//   co_await client.close();
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/async/lock.hpp"
#include "korvel/async/task.hpp"
#include "korvel/errors/retryable.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/value.hpp"
#include "korvel/interfaces/ai/mcp.hpp"

namespace korvel::mcp {

inline constexpr const char* DEFAULT_PROTOCOL_VERSION = "2024-11-05";

// An error reply of the server, or a failure of the client's own side (no code). `retryable()`
// is false for a request that failed after it was sent (its time-out, an error reply, a reply
// that cannot be read, the server's end): the server may have acted on it, so a retry loop such
// as the tool runtime's does not send it again. A reply the transport could not decode (its
// ValueError) becomes such an MCPError too, naming the reader's reason, and so does any other
// failure of the transport's receive after its send returned, in the failure's own words (a
// CancelledError it raised of its own included; a cancel of the calling task passes through). A
// send that ends with a CancelledError of its own (the handshake's "notifications/initialized"
// included) may have written the message: that call fails so too.
class MCPError : public host::RuntimeError, public errors::Retryable {
 public:
  MCPError(std::optional<std::int64_t> code, std::string message, Value data = nullptr);

  std::string_view class_name() const noexcept override { return "MCPError"; }
  const std::type_info& named_class() const noexcept override { return typeid(MCPError); }
  const std::optional<std::int64_t>& code() const noexcept { return code_; }
  // The message without the "MCP error <code>: " lead.
  const std::string& error_message() const noexcept { return error_message_; }
  const Value& data() const noexcept { return data_; }
  bool retryable() const noexcept override { return retryable_; }
  MCPError& with_retryable(bool retryable) noexcept {
    retryable_ = retryable;
    return *this;
  }

 private:
  std::optional<std::int64_t> code_;
  std::string error_message_;
  Value data_;
  bool retryable_ = true;
};

// What the client needs of a channel to the server.
class MCPTransport {
 public:
  virtual ~MCPTransport() = default;
  virtual async::Task<void> send(Value message) = 0;
  // The next message from the server, whatever its kind.
  virtual async::Task<Value> receive() = 0;
  virtual async::Task<void> start() { co_return; }
  virtual async::Task<void> close() { co_return; }
};

struct MCPClientOptions {
  std::string client_name = "korvel";
  std::string client_version = "1.0.0";
  std::string protocol_version = DEFAULT_PROTOCOL_VERSION;
  // Seconds one request waits for its turn and its reply.
  double request_timeout = 30.0;
};

class MCPClient : public interfaces::ai::MCPServer {
 public:
  explicit MCPClient(std::shared_ptr<MCPTransport> transport, MCPClientOptions options = {});

  // The server's "serverInfo" from the last successful handshake; null before.
  const Value& server_info() const noexcept { return server_info_; }
  // Changes the time-out of the requests started from now on.
  void set_request_timeout(double seconds) noexcept { options_.request_timeout = seconds; }
  async::Task<void> start();
  async::Task<void> close();
  // A complete handshake, every time it is called; answers the server's whole result.
  async::Task<Value> initialize();
  // The tools of the server's first page.
  async::Task<std::vector<Value>> list_tools() override;
  // The server's tool result map, a tool-level error included.
  async::Task<Value> call_tool(std::string name, Value arguments) override;

 private:
  async::Task<Value> request(std::string method, Value params);
  async::Task<Value> round_trip(Value message, std::int64_t id, bool* sent);
  // Hands `message` to the transport; a CancelledError the send ends with of its own fails as an
  // MCPError that is not retryable, and a cancel of the caller passes on.
  async::Task<void> send(Value message);
  async::Task<Value> reply_to(std::int64_t id);
  async::Task<void> ensure_initialized();

  std::shared_ptr<MCPTransport> transport_;
  MCPClientOptions options_;
  std::int64_t id_ = 0;
  bool initialized_ = false;
  Value server_info_;
  async::Lock lock_;
};

}  // namespace korvel::mcp
