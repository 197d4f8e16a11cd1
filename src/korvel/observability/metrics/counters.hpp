// A counter: an in-memory instrument whose value only accumulates.
//
// One counter is one series: `record` adds to the single value and merges its labels into the
// single label map, so every later reading carries the last value given for each label.
//
//   Counter requests("knowledge.ingest.count");
//   requests.increment();
//   requests.record(2, {{"tenant", "a"}});
//   Metric now = requests.get_metric();   // value 3, labels {tenant: a}
#pragma once

#include <string>

#include "korvel/observability/metrics/base.hpp"

namespace korvel::observability::metrics {

// Accumulates every amount it is given (negative ones too); never reset. Not thread-safe.
class Counter {
 public:
  explicit Counter(std::string name) : name_(std::move(name)) {}

  const std::string& name() const noexcept { return name_; }
  double value() const noexcept { return value_; }

  void increment(double amount = 1.0) { value_ += amount; }
  // Adds `value`, then merges non-empty `labels` into the label map.
  void record(double value) { value_ += value; }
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
