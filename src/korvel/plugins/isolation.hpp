// Bookkeeping for keeping plugins apart: a circuit breaker bound to a plugin, and per-plugin
// counts of connections, event handlers and services compared with limits.
//
// Nothing is measured or enforced: counts change only when a caller reports an acquisition or a
// release, `check_limits` only reports a count over its limit, and the breaker only answers
// whether a call should go ahead. Memory and file-descriptor limits are carried, not compared.
//
//   korvel::plugins::CircuitBreaker breaker("weather_tools", /*failure_threshold=*/3);
//   korvel::plugins::ResourceMonitor monitor;
//   monitor.track_connection("weather_tools");
//   if (!monitor.check_limits("weather_tools").within_limits) breaker.record_failure();
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe/class.hpp>

#include "korvel/foundation/resilience/circuit_breaker.hpp"
#include "korvel/host/text_hash.hpp"

namespace korvel::plugins {

using foundation::resilience::CircuitState;

// The foundation's breaker for one plugin: it opens after `failure_threshold` failures in a row,
// admits calls again `recovery_timeout_s` seconds after the last failure, and one success closes
// it. The plugin name is kept for the caller and plays no part in the decisions.
class CircuitBreaker : public foundation::resilience::CircuitBreaker {
 public:
  explicit CircuitBreaker(std::string plugin_name, int failure_threshold = 5,
                          double recovery_timeout_s = 60.0);

  const std::string& plugin_name() const noexcept { return plugin_name_; }

 private:
  std::string plugin_name_;
};

// Limits, unchecked (zero or negative values are kept).
struct ResourceLimits {
  std::int64_t max_memory_mb = 512;  // carried, never compared
  std::int64_t max_connections = 50;
  std::int64_t max_file_descriptors = 100;  // carried, never compared
  std::int64_t max_event_handlers = 200;
  std::int64_t max_services = 50;

  bool operator==(const ResourceLimits&) const = default;
};
BOOST_DESCRIBE_STRUCT(ResourceLimits, (),
                      (max_memory_mb, max_connections, max_file_descriptors, max_event_handlers,
                       max_services))

struct ResourceCheckResult {
  bool within_limits = false;
  std::vector<std::string> violations{};  // connections, event handlers, services, in that order

  bool operator==(const ResourceCheckResult&) const = default;
};
BOOST_DESCRIBE_STRUCT(ResourceCheckResult, (), (within_limits, violations))

// Counts per plugin name; a plugin never tracked counts 0 everywhere. Not thread-safe.
class ResourceMonitor {
 public:
  explicit ResourceMonitor(ResourceLimits limits = {}) : limits_(limits) {}

  void track_connection(std::string_view plugin);
  // One connection fewer; never below 0.
  void release_connection(std::string_view plugin);
  void track_event_handler(std::string_view plugin);
  void track_service(std::string_view plugin);

  std::int64_t get_connection_count(std::string_view plugin) const;
  std::int64_t get_event_handler_count(std::string_view plugin) const;
  std::int64_t get_service_count(std::string_view plugin) const;

  // Each count strictly over its limit: "connections: <count> > <limit>",
  // "event_handlers exceeded", "services exceeded".
  ResourceCheckResult check_limits(std::string_view plugin) const;

  // Forgets the plugin's three counts.
  void clear(std::string_view plugin);

 private:
  using Counts = host::TextHashMap<std::int64_t>;

  ResourceLimits limits_;
  Counts connections_;
  Counts event_handlers_;
  Counts services_;
};

}  // namespace korvel::plugins
