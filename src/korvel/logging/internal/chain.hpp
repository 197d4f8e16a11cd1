// The steps of the structured-logging chain and the renderers. Not part of the interface.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "korvel/logging/internal/configuration.hpp"

namespace korvel::logging::internal {

// The chain step that replaces secrets in the fields of an event and in its name.
void redact_fields(const CallInfo& call, Value& event);

// The steps every chain starts with: secret redaction, the level name, the timestamp.
std::vector<Processor> shared_processors();

// Renderers: the event as one JSON object, or as one console line.
std::string render_json(const Value& event);
std::string render_console(const Value& event);

// Installs a configuration of `processors` ending in `renderer`, at `level`, writing to the
// file or to `stream` as described for the configure operations.
void apply_config(std::vector<Processor> processors, std::string (*renderer)(const Value&),
                  std::string_view level, const std::optional<std::string>& file_path,
                  std::shared_ptr<std::ostream> stream);

}  // namespace korvel::logging::internal
