// One record of the named-logger facility.
//
// A record is what a named logger hands to its handlers: the logger's name, the level, the
// finished message text and a map of extra fields that logger specialisations may add.
//
//   LogRecord record{.logger_name = "korvel.config.honesty", .level = Level::WARNING,
//                    .message = "config key 'x' is not part of the schema and was dropped"};
#pragma once

#include <string>

#include "korvel/host/value.hpp"
#include "korvel/logging/level.hpp"

namespace korvel::logging {

struct LogRecord {
  std::string logger_name{};
  Level level = Level::INFO;
  std::string message{};
  // Extra fields of the record (a map), for handlers that print or forward them.
  Value extra = Value::object();

  bool operator==(const LogRecord&) const = default;
};

}  // namespace korvel::logging
