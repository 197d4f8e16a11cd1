// The logging settings: the `logging` section of the configuration.
//
// It lives beside the logger so that logging set-up needs nothing above it; the configuration
// tree publishes it as `korvel::config::LoggingConfig`. A validated record: keys that name no
// field are dropped.
//
//   auto settings = korvel::validate<LoggingConfig>(Value{{"level", "DEBUG"}, {"format", "text"}});
//   setup_logging(settings);
#pragma once

#include <optional>
#include <string>

#include <boost/describe/class.hpp>

#include "korvel/host/validated.hpp"

namespace korvel::logging {

struct LoggingConfig {
  // Level name for the threshold (resolved as `resolve_level` does).
  std::string level = "INFO";
  // "json" selects JSON lines; any other value console text.
  std::string format = "json";
  // "file" sends lines to `file_path` (when set); any other value standard output.
  std::string output = "stdout";
  std::optional<std::string> file_path{};

  bool operator==(const LoggingConfig&) const = default;

  static constexpr host::UnknownKeys unknown_keys = host::UnknownKeys::drop;
};
BOOST_DESCRIBE_STRUCT(LoggingConfig, (), (level, format, output, file_path))

}  // namespace korvel::logging
