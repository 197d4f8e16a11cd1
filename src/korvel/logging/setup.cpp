#include "korvel/logging/setup.hpp"

namespace korvel::logging {

void setup_logging(const LoggingConfig& config, const OutputOptions& output) {
  const std::optional<std::string> file_path =
      config.output == "file" ? config.file_path : std::nullopt;
  if (config.format == "json") {
    configure_json_logging(config.level, file_path, output);
  } else {
    configure_text_logging(config.level, file_path, output);
  }
}

}  // namespace korvel::logging
