// Handlers of the named-logger facility: where records are written.
//
// A handler receives every record that reaches a logger it is attached to (or, through
// propagation, a descendant of that logger) and writes those at or above its own level. No
// format is applied: each line written is the record's message alone. Handlers serialise their
// writes, so loggers on several threads may share one. A write that fails (a full disk, a file
// size limit, a closed reader) loses that line, never the ones after it: the next record is
// tried again, and standard error is told once when lines start being lost. A pipe whose reader
// has gone is such a failure, never a signal that ends the host, and so is the process's file
// size limit (a file handler reads it when it opens its file, and again after a failed write).
// Only a standard stream whose descriptor was found closed after a failed write is not tried
// again: a log line never lands in a file the host opened for itself on that number. One the
// host pointed at another file (`dup2`) is written there.
//
//   auto to_file = create_file_handler("logs/app.log", "WARNING");   // folders created
//   root_logger().add_handler(to_file);
//   auto to_stdout = create_stream_handler();                          // INFO, standard output
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

#include "korvel/logging/internal/append_file.hpp"
#include "korvel/logging/internal/stream_lines.hpp"
#include "korvel/logging/internal/write_failure.hpp"
#include "korvel/logging/level.hpp"
#include "korvel/logging/record.hpp"

namespace korvel::logging {

// Base of every handler: a level filter in front of one `emit` step.
class LogHandler {
 public:
  explicit LogHandler(Level level = Level::NOTSET) : level_(static_cast<int>(level)) {}
  virtual ~LogHandler() = default;
  LogHandler(const LogHandler&) = delete;
  LogHandler& operator=(const LogHandler&) = delete;

  Level level() const noexcept { return static_cast<Level>(level_.load()); }
  void set_level(Level level) noexcept { level_.store(static_cast<int>(level)); }

  // Emits `record` when its level is at or above the handler's level; one record at a time.
  void handle(const LogRecord& record);

 protected:
  // Writes one record; called under the handler's lock.
  virtual void emit(const LogRecord& record) = 0;

 private:
  std::atomic<int> level_;
  std::mutex mutex_;
};

// Writes each record's message and a line feed to a stream, flushing after every record.
class StreamHandler : public LogHandler {
 public:
  // `stream` null means standard output.
  explicit StreamHandler(std::shared_ptr<std::ostream> stream = nullptr,
                         Level level = Level::NOTSET);

  const std::shared_ptr<std::ostream>& stream() const noexcept { return lines_.stream(); }

 protected:
  void emit(const LogRecord& record) override;

 private:
  internal::StreamLines lines_;
};

// Appends each record's message and a line feed to a file (UTF-8, never truncated), one whole
// line per write. After a failed write the next record opens the path anew, so a file removed or
// replaced meanwhile is written from then on.
class FileHandler : public LogHandler {
 public:
  // Opens `path` for appending at once. Raises OSError when the file cannot be opened; the folder
  // must exist (see `create_file_handler`).
  explicit FileHandler(const std::string& path, Level level = Level::NOTSET);

  const std::string& path() const noexcept { return path_; }

 protected:
  void emit(const LogRecord& record) override;

 private:
  std::string path_;
  internal::AppendFile file_;
  internal::WriteFailureNotice failures_;
};

// A file handler at the level named `level` (resolved as `resolve_level` does) on `file_path`,
// after creating the folder that holds it and every missing folder above. Raises OSError when a
// folder cannot be created or the file not opened.
std::shared_ptr<FileHandler> create_file_handler(const std::string& file_path,
                                                 std::string_view level = "INFO");

// A stream handler at the level named `level` writing to `stream`, or to standard output when
// `stream` is null.
std::shared_ptr<StreamHandler> create_stream_handler(
    std::string_view level = "INFO", std::shared_ptr<std::ostream> stream = nullptr);

// Standard output as a shared stream (never owned, never closed).
std::shared_ptr<std::ostream> standard_output();

}  // namespace korvel::logging
