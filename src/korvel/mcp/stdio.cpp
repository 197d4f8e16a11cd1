#include "korvel/mcp/stdio.hpp"

#include "korvel/host/json.hpp"
#include "korvel/host/unicode.hpp"
#include "korvel/infrastructure/process/errors.hpp"
#include "korvel/infrastructure/process/process.hpp"
#include "korvel/logging/named_logger.hpp"

namespace korvel::mcp {

namespace process = infrastructure::process;

namespace {

constexpr std::size_t kMaxLineBytes = 4 * 1024 * 1024;
constexpr double kCloseGraceMs = 3000.0;
// Server output is outside input.
constexpr std::size_t kMaxDepth = 256;

logging::NamedLogger& stdio_log() {
  static auto log = logging::get_named_logger("korvel.mcp.stdio");
  return *log;
}

bool begins_object(std::string_view line) noexcept {
  const std::size_t first = line.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && line[first] == '{';
}

async::Task<void> discard(process::PipeReader errors) {
  while (!(co_await errors.read(8192)).empty()) {
  }
}

}  // namespace

StdioTransport::StdioTransport(std::string command, std::vector<std::string> args,
                               StdioTransportOptions options)
    : command_(std::move(command)), args_(std::move(args)), options_(std::move(options)) {}

StdioTransport::~StdioTransport() {
  if (stderr_task_) stderr_task_->cancel();
}

async::Task<void> StdioTransport::start() {
  // A second child would be left running unseen.
  if (process_ && !process_->returncode()) {
    throw RuntimeError("StdioTransport already started; call close() first");
  }
  std::vector<std::string> argv{command_};
  argv.insert(argv.end(), args_.begin(), args_.end());
  auto child = std::make_shared<process::Process>(
      process::Process::spawn(std::move(argv), {.environment = options_.env,
                                                .working_directory = options_.cwd,
                                                .max_line_bytes = kMaxLineBytes,
                                                .grace_ms = kCloseGraceMs}));
  if (stderr_task_) stderr_task_->cancel();
  process_ = child;
  stderr_task_ = async::spawn(discard(child->stderr_pipe()));
  co_return;
}

std::shared_ptr<process::Process> StdioTransport::require_process() {
  if (!process_) throw RuntimeError("StdioTransport not started; call start() first");
  // The reader of the server's standard error ended with the loop it ran on (a transport kept
  // from one async::run to the next): a server that logs would fill the pipe and stall. It goes
  // on here.
  if (stderr_task_ && stderr_task_->cancelled()) {
    stderr_task_ = async::spawn(discard(process_->stderr_pipe()));
  }
  return process_;
}

async::Task<void> StdioTransport::send(Value message) {
  auto child = require_process();
  // Whole even when the request's time-out stops the wait: half a line would be glued to the
  // next message.
  co_await child->stdin_pipe().write_whole(host::json_dumps(message) + "\n");
}

async::Task<Value> StdioTransport::receive() {
  auto child = require_process();
  for (;;) {
    std::optional<std::string> line;
    try {
      line = co_await child->stdout_pipe().read_line();
    } catch (const process::LineTooLongError&) {
      throw MCPError(std::nullopt, "MCP server sent a line longer than 4194304 bytes");
    }
    if (!line) throw MCPError(std::nullopt, "MCP server closed the connection (EOF)");
    try {
      // Strict UTF-8: a line that is not raises ValueError here, and only that line is lost.
      std::string text = unicode::strip(*line);
      if (text.empty()) continue;
      co_return host::json_loads(text, {.max_depth = kMaxDepth});
    } catch (const ValueError&) {
      // Every message is an object: a line that does not even begin like one is the server's own
      // print (a banner, a debug line), not a message gone wrong.
      if (begins_object(*line)) throw;
    }
    auto& log = stdio_log();
    if (log.is_enabled_for(logging::Level::DEBUG)) {
      log.debug("skipping a line of MCP server output that is not JSON: " +
                unicode::repair_utf8(std::string_view(*line).substr(0, 200)));
    }
  }
}

async::Task<void> StdioTransport::close() {
  auto child = std::move(process_);
  process_.reset();
  if (stderr_task_) {
    stderr_task_->cancel();
    stderr_task_.reset();
  }
  if (!child) co_return;
  // A line still going out is dropped: its server is being ended.
  co_await child->stdin_pipe().close_now();
  co_await child->stop(kCloseGraceMs);
}

}  // namespace korvel::mcp
