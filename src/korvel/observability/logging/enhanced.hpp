// A named logger that stamps records with the current correlation ids.
//
// Every record that passes the level check carries the "trace_id" and "request_id" of the
// correlation context current in the calling task (a null request id when the scope has none),
// unless the caller supplied those fields itself. Outside any scope nothing is added. Create one
// directly; nothing installs it for you.
//
//   ObservabilityLogger log("korvel.app.requests");
//   auto scope = observability_context({.request_id = "r-1"});
//   log.info("request accepted");   // extra: {"trace_id": "...", "request_id": "r-1"}
#pragma once

#include <string>

#include "korvel/host/value.hpp"
#include "korvel/logging/level.hpp"
#include "korvel/logging/named_logger.hpp"

namespace korvel::observability::logging {

class ObservabilityLogger : public ::korvel::logging::NamedLogger {
 public:
  explicit ObservabilityLogger(std::string name,
                               ::korvel::logging::Level level = ::korvel::logging::Level::NOTSET);

 protected:
  // Adds the correlation ids the caller did not supply, then emits as the base logger does. A
  // failure while reading the context never stops the record.
  void log_record(::korvel::logging::Level level, std::string message, Value extra) override;
};

}  // namespace korvel::observability::logging
