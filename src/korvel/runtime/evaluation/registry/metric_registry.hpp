// Metrics by name, in the order names were first registered; no removal. Offered to
// applications: nothing in the library registers into it.
//
//   InMemoryMetricRegistry metrics;
//   MetricPtr latency;  // an implementation of the reader's
//   metrics.register_("latency", latency);
#pragma once

#include <memory>

#include "korvel/runtime/evaluation/interfaces/metric.hpp"
#include "korvel/runtime/evaluation/registry/internal/named_registry.hpp"

namespace korvel::runtime::evaluation::registry {

using MetricPtr = std::shared_ptr<interfaces::MetricInterface>;

class InMemoryMetricRegistry : public internal::NamedRegistry<MetricPtr> {};

}  // namespace korvel::runtime::evaluation::registry
