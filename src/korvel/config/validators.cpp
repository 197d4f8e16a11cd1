#include "korvel/config/validators.hpp"

namespace korvel::config {

std::vector<std::string> validate_production_config(const Config& config) {
  std::vector<std::string> warnings;
  if (config.environment != Environment::PRODUCTION) return warnings;
  if (config.debug) warnings.emplace_back("Debug mode is enabled in production");
  if (config.logging.level == "DEBUG") warnings.emplace_back("Log level is DEBUG in production");
  return warnings;
}

}  // namespace korvel::config
