// What the observability/instrument.hpp example leaves to the reader.
#pragma once

#include <memory>
#include <string>

#include "korvel/async/task.hpp"
#include "korvel/host/value.hpp"
#include "korvel/observability/collector.hpp"
#include "korvel/observability/metrics/histograms.hpp"

struct Store {
  korvel::async::Task<korvel::Value> get(std::string id);
};
inline std::shared_ptr<korvel::observability::ObservabilityCollector> collector;
inline Store store;
inline std::string id;
extern korvel::observability::metrics::Histogram get_histogram;
