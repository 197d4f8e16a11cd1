#include "korvel/plugins/health.hpp"

#include "korvel/host/text.hpp"
#include "korvel/logging/named_logger.hpp"

namespace korvel::plugins {
namespace {

using interfaces::HealthStatus;

int severity(HealthStatus status) {
  switch (status) {
    case HealthStatus::HEALTHY:
      return 0;
    case HealthStatus::UNKNOWN:
      return 1;
    case HealthStatus::DEGRADED:
      return 2;
    case HealthStatus::UNHEALTHY:
      return 3;
    case HealthStatus::ERROR:
      return 4;
  }
  return 1;
}

}  // namespace

void PluginHealthTracker::set_status(const std::string& plugin_name, HealthStatus status) {
  statuses_.insert_or_assign(plugin_name, status);
}

HealthStatus PluginHealthTracker::get_status(const std::string& plugin_name) const {
  const auto it = statuses_.find(plugin_name);
  return it == statuses_.end() ? HealthStatus::UNKNOWN : it->second;
}

HealthStatus PluginHealthTracker::aggregate() const {
  if (statuses_.empty()) return HealthStatus::UNKNOWN;
  HealthStatus worst = HealthStatus::HEALTHY;
  for (const auto& [name, status] : statuses_) {
    if (severity(status) > severity(worst)) worst = status;
  }
  return worst == HealthStatus::ERROR ? HealthStatus::DEGRADED : worst;
}

void PluginHealthTracker::remove(const std::string& plugin_name) { statuses_.erase(plugin_name); }

void ErrorBoundary::record_failure(const std::exception& error) {
  ++failure_count;
  last_error = std::current_exception();
  logging::get_named_logger("korvel.plugins.lifecycle")
      ->warning(host::percent_format("Plugin '%s' error: %s",
                                     {Value(plugin_name_), Value(std::string(error.what()))}));
}

}  // namespace korvel::plugins
