#include "korvel/logging/named_logger.hpp"

#include <algorithm>
#include <iostream>
#include <map>
#include <mutex>
#include <utility>

#include "korvel/host/internal/write_without_sigpipe.hpp"
#include "korvel/logging/redaction.hpp"

namespace korvel::logging {

namespace {

constexpr std::string_view kRootName = "root";

// The registry and every logger's handler list share this one lock: both change rarely, and
// one lock keeps a walk up the hierarchy consistent.
std::mutex& facility_mutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

// Never destroyed, so loggers stay usable while other statics are torn down.
std::map<std::string, std::shared_ptr<NamedLogger>, std::less<>>& registry() {
  static auto* loggers = new std::map<std::string, std::shared_ptr<NamedLogger>, std::less<>>;
  return *loggers;
}

std::shared_ptr<NamedLogger>& root_slot() {
  static auto* root = new std::shared_ptr<NamedLogger>(
      std::make_shared<NamedLogger>(std::string(kRootName), Level::WARNING));
  return *root;
}

// The loggers a record of `name` visits after the logger itself: registered ancestors by
// dotted prefix, nearest first, ending with the root. Called under the facility lock.
std::vector<const NamedLogger*> ancestors_of(std::string_view name, const NamedLogger* self) {
  std::vector<const NamedLogger*> chain;
  if (self == root_slot().get()) return chain;
  const auto& loggers = registry();
  std::string_view prefix = name;
  while (true) {
    const auto dot = prefix.rfind('.');
    if (dot == std::string_view::npos) break;
    prefix = prefix.substr(0, dot);
    if (auto it = loggers.find(prefix); it != loggers.end()) chain.push_back(it->second.get());
  }
  chain.push_back(root_slot().get());
  return chain;
}

}  // namespace

NamedLogger::NamedLogger(std::string name, Level level)
    : name_(std::move(name)), level_(static_cast<int>(level)) {}

Level NamedLogger::effective_level() const {
  if (level() != Level::NOTSET) return level();
  std::lock_guard lock(facility_mutex());
  for (const NamedLogger* ancestor : ancestors_of(name_, this)) {
    if (ancestor->level() != Level::NOTSET) return ancestor->level();
  }
  return Level::NOTSET;
}

bool NamedLogger::is_enabled_for(Level level) const {
  return static_cast<int>(level) >= static_cast<int>(effective_level());
}

void NamedLogger::add_handler(std::shared_ptr<LogHandler> handler) {
  std::lock_guard lock(facility_mutex());
  if (std::find(handlers_.begin(), handlers_.end(), handler) == handlers_.end()) {
    handlers_.push_back(std::move(handler));
  }
}

void NamedLogger::remove_handler(const std::shared_ptr<LogHandler>& handler) {
  std::lock_guard lock(facility_mutex());
  std::erase(handlers_, handler);
}

std::vector<std::shared_ptr<LogHandler>> NamedLogger::handlers() const {
  std::lock_guard lock(facility_mutex());
  return handlers_;
}

void NamedLogger::log(Level level, std::string message, Value extra) {
  if (!is_enabled_for(level)) return;
  log_record(level, std::move(message), extra.is_object() ? std::move(extra) : Value::object());
}

void NamedLogger::debug(std::string message, Value extra) {
  log(Level::DEBUG, std::move(message), std::move(extra));
}
void NamedLogger::info(std::string message, Value extra) {
  log(Level::INFO, std::move(message), std::move(extra));
}
void NamedLogger::warning(std::string message, Value extra) {
  log(Level::WARNING, std::move(message), std::move(extra));
}
void NamedLogger::error(std::string message, Value extra) {
  log(Level::ERROR, std::move(message), std::move(extra));
}
void NamedLogger::critical(std::string message, Value extra) {
  log(Level::CRITICAL, std::move(message), std::move(extra));
}

void NamedLogger::log_record(Level level, std::string message, Value extra) {
  // Every record passes here, so no handler ever sees a secret in clear.
  call_handlers(LogRecord{.logger_name = name_,
                          .level = level,
                          .message = redact_text(message),
                          .extra = redact_secrets(std::move(extra))});
}

void NamedLogger::call_handlers(const LogRecord& record) const {
  std::vector<std::shared_ptr<LogHandler>> targets;
  {
    std::lock_guard lock(facility_mutex());
    targets = handlers_;
    if (propagate()) {
      for (const NamedLogger* ancestor : ancestors_of(name_, this)) {
        targets.insert(targets.end(), ancestor->handlers_.begin(), ancestor->handlers_.end());
        if (!ancestor->propagate()) break;
      }
    }
  }
  if (targets.empty()) {
    // The last resort: a warning that no handler would take must still be seen.
    if (record.level >= Level::WARNING) {
      static std::mutex stderr_mutex;
      std::lock_guard lock(stderr_mutex);
      // Standard error may be a pipe nobody reads any more, or a file at the size limit: the
      // warning is lost, not the host.
      host::internal::WriteSignalsHeldBack held(
          host::internal::WriteSignals::sigpipe_and_file_size);
      std::cerr << record.message << '\n';
      if (std::cerr.fail()) held.discard_raised();
    }
    return;
  }
  for (const auto& handler : targets) handler->handle(record);
}

std::shared_ptr<NamedLogger> get_named_logger(std::string_view name) {
  if (name.empty() || name == kRootName) return root_slot();
  std::lock_guard lock(facility_mutex());
  auto& loggers = registry();
  if (auto it = loggers.find(name); it != loggers.end()) return it->second;
  auto logger = std::make_shared<NamedLogger>(std::string(name));
  loggers.emplace(std::string(name), logger);
  return logger;
}

NamedLogger& root_logger() { return *root_slot(); }

}  // namespace korvel::logging
