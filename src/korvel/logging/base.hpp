// The structured logger: an event name with named fields, at debug, info, warning or error.
//
// A `Logger` formats, filters and writes nothing itself: the process-wide configuration made by
// `configure_json_logging`, `configure_text_logging` or `setup_logging` decides the threshold,
// the rendering (one JSON object or one console line per event) and the destination (standard
// output, a replaceable stream, or a file). A Logger binds to the configuration in force at its
// first call and keeps it. An error call may carry the error itself; its text and bare class
// name are added as the fields "error" and "error_type". Loggers may be used from any thread;
// copies share one binding. Guard costly fields with `is_enabled_for`: a suppressed call costs
// only the level check, but fields are built before the call.
//
//   Logger log("memory.retriever");
//   log.info("prompt_built", {{"messages_count", 3}, {"latency_ms", 1.5}});
//   try {
//     store(id);
//   } catch (const std::exception& e) {
//     log.error("store_failed", e, {{"id", id}});
//   }
//   if (log.is_enabled_for(Level::DEBUG)) log.debug("plan", {{"plan", plan_to_value(plan)}});
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "korvel/logging/fields.hpp"
#include "korvel/logging/level.hpp"

namespace korvel::logging {

namespace internal {
struct Binding;
}  // namespace internal

class Logger {
 public:
  // Any name, the empty one included; building a Logger writes nothing.
  explicit Logger(std::string name);

  const std::string& name() const noexcept { return name_; }

  // Whether a call at `level` passes the threshold this Logger writes under.
  bool is_enabled_for(Level level) const;

  // Log `event` with `fields` in call order. The field name "event" is reserved: passing it
  // raises ValueError, whatever the level. Nothing else in the data makes a call fail: text that
  // is not UTF-8 is written with each ill-formed part replaced by U+FFFD, and secrets in the
  // event name and the fields are written as "***" (logging/redaction.hpp).
  void debug(std::string_view event, Fields fields = {}) const;
  void info(std::string_view event, Fields fields = {}) const;
  void warning(std::string_view event, Fields fields = {}) const;

  // Log `event` at error level. With an error (a null exception_ptr counts as none), the fields
  // "error" (its message) and "error_type" (its bare class name) follow the caller's fields; a
  // caller's "error_type" is overwritten in its place. The field name "error" is reserved here.
  void error(std::string_view event, Fields fields = {}) const;
  void error(std::string_view event, const std::exception& error, Fields fields = {}) const;
  void error(std::string_view event, std::exception_ptr error, Fields fields = {}) const;

 private:
  void log(Level level, std::string_view method, std::string_view event, Value fields) const;

  std::string name_;
  std::shared_ptr<internal::Binding> binding_;
};

}  // namespace korvel::logging
