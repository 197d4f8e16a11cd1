// Process-wide configuration of structured logging: JSON lines or console lines, to standard
// output (or a replacement stream) or appended to a file.
//
// Each configuration replaces the previous one for every `Logger` that has not logged yet; a
// Logger keeps the configuration it first logged under. The level name is resolved as
// `resolve_level` does (unknown names mean INFO); calls below it are dropped before any work.
// With a file path, the folder is created, each line goes to the named logger of the Logger's
// name and from there to a file handler added to the root named logger, whose level is set to
// the same threshold (so records written straight to named loggers land in the same file). The
// handler replaces the one an earlier configuration added for the same file, so each record
// reaches a file once however often the process is configured; a configuration for another file
// adds one more handler. Without a file path (or with an empty one) lines go to
// `output.stream`, standard output by default, and the root logger is left alone.
//
//   #include <sstream>
//   configure_json_logging("INFO");  // {"event": ..., "level": "info", ...}
//   configure_text_logging("debug", "logs/korvel.log");  // console lines appended to a file
//   auto out = std::make_shared<std::ostringstream>();
//   configure_json_logging("INFO", std::nullopt, {.stream = out});  // capture lines in a test
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace korvel::logging {

struct OutputOptions {
  // Where lines go when no file is configured; null means standard output.
  std::shared_ptr<std::ostream> stream;
};

// One JSON object per event: "event", the call's fields in order, "level" (the call's method
// name, e.g. "info") and "timestamp" (ISO-8601, UTC). Raises OSError when the log folder or
// file cannot be made; the previous configuration then stays in force.
void configure_json_logging(std::string_view level,
                            const std::optional<std::string>& file_path = std::nullopt,
                            const OutputOptions& output = {});

// One console line per event: timestamp, "[level]" padded, the event name, then the fields as
// key=value sorted by key (text as it is, other values in display form). Failures as for
// `configure_json_logging`.
void configure_text_logging(std::string_view level,
                            const std::optional<std::string>& file_path = std::nullopt,
                            const OutputOptions& output = {});

}  // namespace korvel::logging
