// Reviewing a configuration for settings that do not suit a production deployment.
//
//   for (const auto& warning : validate_production_config(config)) {
//     log.warning("production_config_warning", {{"warning", warning}});
//   }
#pragma once

#include <string>
#include <vector>

#include "korvel/config/base.hpp"

namespace korvel::config {

// Empty unless `config.environment` is PRODUCTION; then "Debug mode is enabled in production"
// when `debug` is set, and "Log level is DEBUG in production" when `logging.level` is exactly
// "DEBUG", in that order. Only reports: logs, raises and changes nothing.
std::vector<std::string> validate_production_config(const Config& config);

}  // namespace korvel::config
