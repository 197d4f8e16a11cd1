// What the counter and the gauge share: one named value with one merged label map.
#pragma once

#include <string>

#include "korvel/observability/metrics/base.hpp"

namespace korvel::observability::metrics::internal {

class Series {
 public:
  const std::string& name() const noexcept { return name_; }
  double value() const noexcept { return value_; }
  // A reading of the current value and a copy of the labels, stamped now; unit and description
  // absent.
  Metric get_metric() const;

 protected:
  explicit Series(std::string name) : name_(std::move(name)) {}
  // Adds the entries of `labels` to the label map; existing keys take the new value.
  void merge(const Labels& labels);

  double value_ = 0.0;

 private:
  std::string name_;
  Labels labels_;
};

}  // namespace korvel::observability::metrics::internal
