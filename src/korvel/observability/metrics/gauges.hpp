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

namespace korvel::observability::metrics {

// Holds the last level given; the value may go below zero. Not thread-safe.
class Gauge {
 public:
  explicit Gauge(std::string name) : name_(std::move(name)) {}

  const std::string& name() const noexcept { return name_; }
  double value() const noexcept { return value_; }

  void set(double value) { value_ = value; }
  void increment(double amount = 1.0) { value_ += amount; }
  void decrement(double amount = 1.0) { value_ -= amount; }
  // Replaces the value, then merges non-empty `labels` into the label map.
  void record(double value) { value_ = value; }
  void record(double value, const Labels& labels);
  // A reading of the current value and a copy of the labels, stamped now; unit and description
  // absent.
  Metric get_metric() const;

 private:
  std::string name_;
  double value_ = 0.0;
  Labels labels_;
};

}  // namespace korvel::observability::metrics
