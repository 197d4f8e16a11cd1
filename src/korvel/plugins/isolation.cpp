#include "korvel/plugins/isolation.hpp"

#include "korvel/host/text_hash.hpp"

namespace korvel::plugins {
namespace {

using Counts = host::TextHashMap<std::int64_t>;

std::int64_t count_of(const Counts& counts, std::string_view plugin) {
  const auto it = counts.find(std::string(plugin));
  return it == counts.end() ? 0 : it->second;
}

}  // namespace

CircuitBreaker::CircuitBreaker(std::string plugin_name, int failure_threshold,
                               double recovery_timeout_s)
    : foundation::resilience::CircuitBreaker({.failure_threshold = failure_threshold,
                                              .recovery_timeout_ms = recovery_timeout_s * 1000.0,
                                              .success_threshold = 1}),
      plugin_name_(std::move(plugin_name)) {}

void ResourceMonitor::track_connection(std::string_view plugin) {
  ++connections_[std::string(plugin)];
}

void ResourceMonitor::release_connection(std::string_view plugin) {
  const auto it = connections_.find(std::string(plugin));
  if (it != connections_.end() && it->second > 0) --it->second;
}

void ResourceMonitor::track_event_handler(std::string_view plugin) {
  ++event_handlers_[std::string(plugin)];
}

void ResourceMonitor::track_service(std::string_view plugin) { ++services_[std::string(plugin)]; }

std::int64_t ResourceMonitor::get_connection_count(std::string_view plugin) const {
  return count_of(connections_, plugin);
}

std::int64_t ResourceMonitor::get_event_handler_count(std::string_view plugin) const {
  return count_of(event_handlers_, plugin);
}

std::int64_t ResourceMonitor::get_service_count(std::string_view plugin) const {
  return count_of(services_, plugin);
}

ResourceCheckResult ResourceMonitor::check_limits(std::string_view plugin) const {
  std::vector<std::string> violations;
  if (get_connection_count(plugin) > limits_.max_connections) {
    violations.push_back("connections: " + std::to_string(get_connection_count(plugin)) + " > " +
                         std::to_string(limits_.max_connections));
  }
  if (get_event_handler_count(plugin) > limits_.max_event_handlers) {
    violations.push_back("event_handlers exceeded");
  }
  if (get_service_count(plugin) > limits_.max_services) violations.push_back("services exceeded");
  const bool within = violations.empty();
  return {within, std::move(violations)};
}

void ResourceMonitor::clear(std::string_view plugin) {
  const std::string key(plugin);
  connections_.erase(key);
  event_handlers_.erase(key);
  services_.erase(key);
}

}  // namespace korvel::plugins
