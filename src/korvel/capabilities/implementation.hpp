// One implementation of a capability, with what strategies choose by and its usage statistics.
//
// The `implementation` object is opaque here: whoever runs capabilities decides how to invoke it.
// After each invocation the runner calls `record_usage`, which the latency and composite
// strategies read at later resolutions.
//
//   auto entry = std::make_shared<ImplementationEntry>(ImplementationEntry{
//       .name = "fast", .plugin = "host", .implementation = handler, .priority = 10});
//   entry->record_usage(true, 42.0);
#pragma once

#include <any>
#include <boost/describe.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "korvel/capabilities/health.hpp"
#include "korvel/host/value.hpp"

namespace korvel::capabilities {

struct ImplementationEntry {
  std::string name{};
  std::string plugin{};
  std::any implementation{};
  std::int64_t priority = 50;
  bool enabled = true;
  Value config = Value::object();
  std::vector<std::string> secrets{};
  HealthStatus health{};
  double cost_per_token = 0.0;
  double avg_latency_ms = 0.0;
  std::int64_t usage_count = 0;
  double success_rate = 1.0;

  void disable() { enabled = false; }
  void enable() { enabled = true; }

  // Records one invocation: `success_rate` stays the exact mean of all outcomes; the latency
  // average moves 10% towards each sample, started (or restarted from exactly 0) by a sample.
  void record_usage(bool success, double latency_ms);
};
BOOST_DESCRIBE_STRUCT(ImplementationEntry, (),
                      (name, plugin, implementation, priority, enabled, config, secrets, health,
                       cost_per_token, avg_latency_ms, usage_count, success_rate))

// Entries are shared: a change made through any holder shows at the next resolution.
using EntryPtr = std::shared_ptr<ImplementationEntry>;
using ImplementationList = std::vector<EntryPtr>;

}  // namespace korvel::capabilities
