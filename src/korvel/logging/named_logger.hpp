// The named-logger facility: a process-wide hierarchy of loggers with dotted names.
//
// `get_named_logger("korvel.config.honesty")` always returns the same logger for one name. A
// record logged on it passes the logger's effective level (its own, else the nearest ancestor's
// that is set, else the root's, WARNING by default), then goes to the handlers of the logger and
// of every ancestor up to the root ("a.b.c" -> "a.b" -> "a" -> root) while each passes it on. When
// no handler is met anywhere on the way, records of level WARNING and above are written to
// standard error, so warnings are never lost. Loggers and handlers may be used from any thread.
//
//   auto log = get_named_logger("korvel.config.honesty");
//   log->warning("config key 'x' is not part of the schema and was dropped");
//   root_logger().add_handler(create_stream_handler("DEBUG"));
//   root_logger().set_level(Level::DEBUG);
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/host/value.hpp"
#include "korvel/logging/handlers.hpp"
#include "korvel/logging/level.hpp"
#include "korvel/logging/record.hpp"

namespace korvel::logging {

class NamedLogger {
 public:
  // A logger outside the registry; its ancestors are still the registered loggers of the
  // enclosing dotted names. Loggers meant to be shared come from `get_named_logger`.
  explicit NamedLogger(std::string name, Level level = Level::NOTSET);
  virtual ~NamedLogger() = default;
  NamedLogger(const NamedLogger&) = delete;
  NamedLogger& operator=(const NamedLogger&) = delete;

  const std::string& name() const noexcept { return name_; }

  Level level() const noexcept { return static_cast<Level>(level_.load()); }
  void set_level(Level level) noexcept { level_.store(static_cast<int>(level)); }
  // This logger's level when it is set, else the nearest ancestor's; NOTSET when none is set.
  Level effective_level() const;
  bool is_enabled_for(Level level) const;

  // Whether records go on to the ancestors' handlers after this logger's own (default true).
  bool propagate() const noexcept { return propagate_.load(); }
  void set_propagate(bool propagate) noexcept { propagate_.store(propagate); }

  void add_handler(std::shared_ptr<LogHandler> handler);
  // Removes that very handler (every attachment of it); an absent one is no error.
  void remove_handler(const std::shared_ptr<LogHandler>& handler);
  std::vector<std::shared_ptr<LogHandler>> handlers() const;

  // Log `message` at a level; `extra` (a map or null) travels with the record.
  void log(Level level, std::string message, Value extra = nullptr);
  void debug(std::string message, Value extra = nullptr);
  void info(std::string message, Value extra = nullptr);
  void warning(std::string message, Value extra = nullptr);
  void error(std::string message, Value extra = nullptr);
  void critical(std::string message, Value extra = nullptr);

 protected:
  // The one step every level operation passes through once the level check has let the record
  // through; `extra` is a map (never null). Specialisations may add fields before calling this
  // base step, which builds the record and hands it to the handlers.
  virtual void log_record(Level level, std::string message, Value extra);

 private:
  void call_handlers(const LogRecord& record) const;

  std::string name_;
  std::atomic<int> level_;
  std::atomic<bool> propagate_ = true;
  std::vector<std::shared_ptr<LogHandler>> handlers_;  // guarded by the facility's lock
};

// The process-wide logger of `name`, created on first request; "" (or "root") is the root.
std::shared_ptr<NamedLogger> get_named_logger(std::string_view name);

// The root logger: level WARNING until set, no handlers until added.
NamedLogger& root_logger();

}  // namespace korvel::logging
