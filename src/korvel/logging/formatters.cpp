#include "korvel/logging/formatters.hpp"

#include "korvel/logging/internal/chain.hpp"

namespace korvel::logging {

void configure_json_logging(std::string_view level, const std::optional<std::string>& file_path,
                            const OutputOptions& output) {
  internal::apply_config(internal::shared_processors(), internal::render_json, level, file_path,
                         output.stream);
}

void configure_text_logging(std::string_view level, const std::optional<std::string>& file_path,
                            const OutputOptions& output) {
  internal::apply_config(internal::shared_processors(), internal::render_console, level, file_path,
                         output.stream);
}

}  // namespace korvel::logging
