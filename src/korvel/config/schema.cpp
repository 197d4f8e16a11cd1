#include "korvel/config/schema.hpp"

#include "korvel/host/json.hpp"
#include "korvel/host/record.hpp"
#include "korvel/logging/redaction.hpp"

namespace korvel::config {

Value config_to_dict(const Config& config) {
  return logging::redact_secrets(host::to_value(config));
}

std::string config_to_json(const Config& config) {
  return host::json_dumps(config_to_dict(config), {.indent = 2, .ensure_ascii = false});
}

}  // namespace korvel::config
