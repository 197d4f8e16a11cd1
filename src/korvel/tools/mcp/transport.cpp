#include "korvel/tools/mcp/transport.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>

#include "korvel/host/json.hpp"
#include "korvel/infrastructure/process/errors.hpp"
#include "korvel/infrastructure/process/process.hpp"
#include "korvel/logging/named_logger.hpp"
#include "korvel/tools/mcp/errors.hpp"
#include "korvel/tools/mcp/internal/text.hpp"
#include "korvel/tools/mcp/internal/wire.hpp"

extern char** environ;

namespace korvel::tools::mcp {

namespace process = infrastructure::process;

namespace {

logging::NamedLogger& transport_log() {
  static auto log = logging::get_named_logger("korvel.tools.mcp.transport");
  return *log;
}

constexpr std::size_t kStderrChunk = 8192;

// Logs what the server writes on standard error, line by line, until it ends. A piece longer
// than the line limit without a line feed is logged and dropped, so memory stays bounded.
async::Task<void> drain_stderr(process::PipeReader errors, std::size_t limit) {
  std::string buffer;
  auto emit = [](std::string_view piece) {
    auto& log = transport_log();
    if (log.is_enabled_for(logging::Level::DEBUG)) {
      log.debug(fmt::format("mcp server stderr: {}", internal::trim_right(errors::cleaned(piece))));
    }
  };
  for (;;) {
    std::string chunk = co_await errors.read(kStderrChunk);
    if (chunk.empty()) {
      if (!buffer.empty()) emit(buffer);
      co_return;
    }
    buffer += chunk;
    std::size_t start = 0;
    for (std::size_t newline; (newline = buffer.find('\n', start)) != std::string::npos;
         start = newline + 1) {
      emit(std::string_view(buffer).substr(start, newline - start));
    }
    buffer.erase(0, start);
    if (buffer.size() > limit) {
      emit(buffer);
      buffer.clear();
    }
  }
}

Value line_details(std::string_view line) { return {{"line", internal::excerpt(line, 200)}}; }

}  // namespace

StdioTransport::StdioTransport(std::vector<std::string> command, StdioOptions options)
    : command_(std::move(command)),
      options_(std::move(options)),
      max_message_bytes_(options_.max_message_bytes ? options_.max_message_bytes
                                                    : MAX_MESSAGE_BYTES) {}

StdioTransport::~StdioTransport() {
  if (stderr_task_) stderr_task_->cancel();
}

std::map<std::string, std::string> StdioTransport::child_environment() const {
  std::map<std::string, std::string> environment;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    auto equals = text.find('=');
    if (equals == std::string_view::npos || equals == 0) continue;
    std::string name(text.substr(0, equals));
    if (!options_.inherit_env && std::find(options_.allowed_env.begin(), options_.allowed_env.end(),
                                           name) == options_.allowed_env.end()) {
      continue;
    }
    environment.emplace(std::move(name), std::string(text.substr(equals + 1)));
  }
  for (const auto& [name, value] : options_.env) environment[name] = value;
  return environment;
}

async::Task<void> StdioTransport::start() {
  if (process_ && !process_->returncode()) co_return;
  auto child = std::make_shared<process::Process>(
      process::Process::spawn(command_, {.environment = child_environment(),
                                         .working_directory = options_.cwd,
                                         .max_line_bytes = max_message_bytes_,
                                         .grace_ms = CLOSE_GRACE_SECONDS * 1000.0}));
  if (stderr_task_) stderr_task_->cancel();
  process_ = child;
  stderr_task_ = async::spawn(drain_stderr(child->stderr_pipe(), max_message_bytes_));
  auto& log = transport_log();
  if (log.is_enabled_for(logging::Level::DEBUG)) {
    // The program's name only: arguments may hold tokens.
    log.debug(fmt::format("started mcp server {} (pid {})",
                          std::filesystem::path(command_.front()).filename().string(),
                          child->pid()));
  }
}

std::shared_ptr<process::Process> StdioTransport::require_process() {
  if (!process_) throw MCPError("stdio transport not started");
  // The drain of the server's standard error ended with the loop it ran on (a session kept from
  // one async::run to the next): a server that logs would fill the pipe and stall. It goes on
  // here.
  if (stderr_task_ && stderr_task_->cancelled()) {
    stderr_task_ = async::spawn(drain_stderr(process_->stderr_pipe(), max_message_bytes_));
  }
  return process_;
}

async::Task<void> StdioTransport::send(Value message) {
  auto child = require_process();
  std::string line = internal::encode_message(message);
  line += '\n';
  try {
    // Whole even when the request's time-out stops the wait: half a line would be glued to the
    // next message.
    co_await child->stdin_pipe().write_whole(std::move(line));
  } catch (const process::ProcessError&) {
    throw MCPError("mcp server stdin write failed").with_cause(std::current_exception());
  } catch (const RuntimeError&) {
    throw MCPError("mcp server stdin is closed");
  }
}

async::Task<Value> StdioTransport::receive() {
  auto child = require_process();
  std::optional<std::string> line;
  Value message;
  for (;;) {
    try {
      line = co_await child->stdout_pipe().read_line();
    } catch (const process::LineTooLongError&) {
      throw MCPError("mcp server sent a message too large to read",
                     {{"max_message_bytes", max_message_bytes_}})
          .with_cause(std::current_exception());
    }
    if (!line) {
      auto code = child->returncode();
      throw MCPError("mcp server closed stdout",
                     {{"returncode", code ? Value(*code) : Value(nullptr)}});
    }
    try {
      message = internal::decode_message(*line);
      break;
    } catch (const host::JsonDecodeError&) {
      // Every message is an object: a line that does not even begin like one is the server's
      // own print (a banner, a debug line, a blank), not a message gone wrong.
      if (internal::begins_object(*line)) {
        throw MCPError("mcp server sent a non-JSON line", line_details(*line + "\n"))
            .with_cause(std::current_exception());
      }
    }
    auto& log = transport_log();
    if (log.is_enabled_for(logging::Level::DEBUG)) {
      log.debug(fmt::format("skipping a line of mcp server stdout that is not JSON: {}",
                            internal::excerpt(*line, 200)));
    }
  }
  if (!message.is_object()) {
    throw MCPError("mcp server sent a non-object message", line_details(*line + "\n"));
  }
  co_return message;
}

async::Task<void> StdioTransport::close() {
  auto child = std::move(process_);
  process_.reset();
  if (stderr_task_) {
    stderr_task_->cancel();
    stderr_task_.reset();
  }
  if (!child) co_return;
  if (!child->returncode()) co_await child->stop(CLOSE_GRACE_SECONDS * 1000.0);
  // A line still going out would keep the pipe open for as long as anything holds its other end
  // without reading (a process the server started).
  co_await child->stdin_pipe().close_now();
}

}  // namespace korvel::tools::mcp
