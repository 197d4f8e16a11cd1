// The minimal client's stdio transport: an MCP server as a child process (never through a
// shell), one JSON value per line on its standard streams.
//
// `env`, when given, is the child's whole environment (nothing of the host's is added); absent,
// the child inherits the host's. The child's standard error is read and dropped so a chatty
// server never stalls; lines are capped at 4 MiB; `close` ends the child (SIGTERM, SIGKILL
// after three seconds), a write under way included.
//
//   auto transport = std::make_shared<StdioTransport>(
//       "node", std::vector<std::string>{"server.js"},
//       StdioTransportOptions{.env = {{{"PATH", "/usr/bin"}}}});
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/async/handle.hpp"
#include "korvel/mcp/client.hpp"

namespace korvel::infrastructure::process {
class Process;
}

namespace korvel::mcp {

struct StdioTransportOptions {
  std::optional<std::map<std::string, std::string>> env{};
  // Empty: the host's current folder.
  std::string cwd{};
};

class StdioTransport : public MCPTransport {
 public:
  explicit StdioTransport(std::string command, std::vector<std::string> args = {},
                          StdioTransportOptions options = {});
  ~StdioTransport() override;

  // Launches the child; RuntimeError while one it launched still runs.
  async::Task<void> start() override;
  // RuntimeError "StdioTransport not started; call start() first" before start and after close.
  // The line goes out whole even when the caller stops waiting for it (a time-out).
  async::Task<void> send(Value message) override;
  // The next non-blank line's JSON value. MCPError at the end of the server's output or for a
  // line over the cap; the JSON reader's error for a line that begins as an object but is not
  // JSON. Other lines that are not JSON (the server's own prints) are skipped with a debug
  // record.
  async::Task<Value> receive() override;
  async::Task<void> close() override;

 private:
  // The running child; starts the reader of its standard error again on the running loop when
  // it ended with an earlier loop.
  std::shared_ptr<infrastructure::process::Process> require_process();

  std::string command_;
  std::vector<std::string> args_;
  StdioTransportOptions options_;
  std::shared_ptr<infrastructure::process::Process> process_;
  std::optional<async::TaskHandle<void>> stderr_task_;
};

}  // namespace korvel::mcp
