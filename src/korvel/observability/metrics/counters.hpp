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
#include "korvel/observability/metrics/internal/series.hpp"

namespace korvel::observability::metrics {

// Accumulates every amount it is given (negative ones too); never reset. Not thread-safe.
class Counter : public internal::Series {
 public:
  explicit Counter(std::string name) : Series(std::move(name)) {}

  void increment(double amount = 1.0) { value_ += amount; }
  // Adds `value`, then merges non-empty `labels` into the label map.
  void record(double value) { value_ += value; }
  void record(double value, const Labels& labels) {
    record(value);
    merge(labels);
  }
};

}  // namespace korvel::observability::metrics
