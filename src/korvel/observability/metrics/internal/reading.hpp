// Pieces the metric instruments share: label merging and building a reading.
#pragma once

#include <optional>
#include <string>

#include "korvel/observability/metrics/base.hpp"

namespace korvel::observability::metrics::internal {

// Adds the entries of `labels` to `into`; existing keys take the new value, none is removed.
void merge_labels(Labels& into, const Labels& labels);

// A reading stamped now, with a copy of `labels`.
Metric reading(const std::string& name, double value, const Labels& labels,
               std::optional<std::string> unit = std::nullopt);

}  // namespace korvel::observability::metrics::internal
