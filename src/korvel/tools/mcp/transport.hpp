// The channels an `MCPSession` talks over.
//
// `Transport` is what the session needs: `start`, `send` of one JSON-RPC message, `receive` of
// the next one, `close`. A cancelled `receive` loses nothing: the next call still gets the
// message. `StdioTransport` runs the server as a child process (never through a shell) and speaks
// one JSON object per line over its standard streams; its standard error goes to debug records,
// and so do lines of its standard output that are not JSON and do not begin as an object (the
// server's own prints), which are skipped. A message is written whole even when the wait for it
// is cut short, so the next one reaches the server intact.
//
//   auto transport = std::make_shared<StdioTransport>(
//       std::vector<std::string>{"node", "server.js"},
//       StdioOptions{.env = {{"TOKEN", token}}});
//   MCPSession session(transport);
//   co_await session.initialize();
//
// `HTTPTransport` posts every message to one endpoint and queues what the answer carries (a JSON
// body or the data of server-sent events); it keeps the server's "Mcp-Session-Id" and ends that
// session with a DELETE on close. Header values are never logged or put in errors.
//
//   auto http = std::make_shared<HTTPTransport>("http://127.0.0.1:3001/mcp",
//                                               HTTPOptions{.headers = {{"Authorization", auth}}});
//
// The child inherits this process's environment with `env` laid over it, so it sees every
// secret the host holds; for a server you do not trust set `inherit_env = false` and name the
// variables it may see in `allowed_env`. Environment values are never logged or put in errors.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/async/handle.hpp"
#include "korvel/async/queue.hpp"
#include "korvel/async/task.hpp"
#include "korvel/host/value.hpp"

namespace korvel::infrastructure::process {
class Process;
}

namespace korvel::tools::mcp {

// The longest message a transport reads by default, in bytes.
inline constexpr std::size_t MAX_MESSAGE_BYTES = 4194304;
// How long `close` waits for a server to end before it is killed, in seconds.
inline constexpr double CLOSE_GRACE_SECONDS = 3.0;

class Transport {
 public:
  virtual ~Transport() = default;
  // Makes the channel ready; does nothing when it already is.
  virtual async::Task<void> start() = 0;
  // Delivers one message (a map) to the server. A failure after the message may have reached the
  // server says so through errors::Retryable (an MCPError that is not retryable, say): the tool
  // runtime sends a call again after any failure that does not.
  virtual async::Task<void> send(Value message) = 0;
  // The next message from the server, waiting as long as it takes. Its failure while a request
  // waits for an answer fails that request as not retryable, whatever the error: the request went
  // out when `send` returned.
  virtual async::Task<Value> receive() = 0;
  // Releases the channel; does nothing the second time.
  virtual async::Task<void> close() = 0;
};

using TransportPtr = std::shared_ptr<Transport>;

struct StdioOptions {
  // Variables laid over the inherited environment (they win).
  std::map<std::string, std::string> env{};
  // The child's working folder; empty: this process's.
  std::string cwd{};
  // The longest line read from the server; 0: MAX_MESSAGE_BYTES.
  std::size_t max_message_bytes = 0;
  // Whether the child starts from this process's whole environment. When false it gets only the
  // variables named in `allowed_env` (those this process has) and `env`.
  bool inherit_env = true;
  std::vector<std::string> allowed_env{};
};

class StdioTransport : public Transport {
 public:
  explicit StdioTransport(std::vector<std::string> command, StdioOptions options = {});
  ~StdioTransport() override;

  // Spawns the child unless one runs; spawn errors (no such program...) pass unchanged.
  async::Task<void> start() override;
  async::Task<void> send(Value message) override;
  async::Task<Value> receive() override;
  // SIGTERM, then SIGKILL after CLOSE_GRACE_SECONDS.
  async::Task<void> close() override;

  std::size_t max_message_bytes() const noexcept { return max_message_bytes_; }

 private:
  // The running child; starts the drain of its standard error again on the running loop when it
  // ended with an earlier loop.
  std::shared_ptr<infrastructure::process::Process> require_process();
  std::map<std::string, std::string> child_environment() const;

  std::vector<std::string> command_;
  StdioOptions options_;
  std::size_t max_message_bytes_;
  std::shared_ptr<infrastructure::process::Process> process_;
  std::optional<async::TaskHandle<void>> stderr_task_;
};

struct HTTPOptions {
  // Sent with every request; "Accept" and "Content-Type" replace the defaults.
  std::vector<std::pair<std::string, std::string>> headers{};
  // Seconds allowed to connect and between bytes received; absent: the HTTP client's defaults.
  std::optional<double> timeout = 30.0;
  // The largest response accepted, in bytes; 0: MAX_MESSAGE_BYTES.
  std::size_t max_message_bytes = 0;
};

class HTTPTransport : public Transport {
 public:
  explicit HTTPTransport(std::string url, HTTPOptions options = {});
  ~HTTPTransport() override;

  async::Task<void> start() override;
  // One POST; the answer is read whole and its messages queued. Notifications and answers to
  // server requests expect no reply: their answer body is not read. Once the request may have
  // reached the server (an error status, an answer that broke off or cannot be read, a
  // connection that closed after the request went out) the failure is an MCPError that is not
  // retryable, the HTTP client's error its cause; a request that never went out (a refused
  // connection) fails with the HTTP client's error, which says it may be sent again. The
  // requests that change nothing (`tools/list`, `resources/list`, `prompts/list`, `ping`) are
  // safe to send twice: a failure of the HTTP client's is retryable for them, and they may go
  // out on a connection however long it was idle.
  async::Task<void> send(Value message) override;
  async::Task<Value> receive() override;
  // DELETE of the server's session (bounded by CLOSE_GRACE_SECONDS, failures only logged).
  async::Task<void> close() override;

  const std::optional<std::string>& session_id() const noexcept { return session_id_; }

 private:
  std::vector<std::pair<std::string, std::string>> request_headers() const;
  void queue_sse(const std::string& body);
  void queue_json(const std::string& body);

  std::string url_;
  HTTPOptions options_;
  std::size_t max_message_bytes_;
  bool started_ = false;
  std::optional<std::string> session_id_;
  async::Queue<Value> inbox_;
};

}  // namespace korvel::tools::mcp
