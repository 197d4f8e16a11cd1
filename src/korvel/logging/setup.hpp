// Configuring structured logging from the logging settings, for host applications.
//
//   korvel::logging::setup_logging(config.logging);   // JSON lines on standard output by default
#pragma once

#include "korvel/logging/formatters.hpp"
#include "korvel/logging/logging_config.hpp"

namespace korvel::logging {

// Calls `configure_json_logging` when `config.format` is exactly "json", else
// `configure_text_logging`, with `config.level` and `config.file_path` when `config.output` is
// exactly "file" (else no file: standard output, or `output.stream`). Raises what they raise.
void setup_logging(const LoggingConfig& config, const OutputOptions& output = {});

}  // namespace korvel::logging
