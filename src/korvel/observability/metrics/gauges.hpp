// A gauge: an in-memory instrument that follows a level.
//
// `set` and `record` replace the value, `increment` and `decrement` move it. Like the counter,
// one gauge is one series with one merged label map.
//
//   Gauge sources("knowledge.sources");
//   sources.set(4);
//   sources.decrement();
//   sources.get_metric().value;   // 3
#pragma once

#include <string>

#include "korvel/observability/metrics/base.hpp"
#include "korvel/observability/metrics/internal/series.hpp"

namespace korvel::observability::metrics {

// Holds the last level given; the value may go below zero. Not thread-safe.
class Gauge : public internal::Series {
 public:
  explicit Gauge(std::string name) : Series(std::move(name)) {}

  void set(double value) { value_ = value; }
  void increment(double amount = 1.0) { value_ += amount; }
  void decrement(double amount = 1.0) { value_ -= amount; }
  // Replaces the value, then merges non-empty `labels` into the label map.
  void record(double value) { value_ = value; }
  void record(double value, const Labels& labels) {
    record(value);
    merge(labels);
  }
};

}  // namespace korvel::observability::metrics
