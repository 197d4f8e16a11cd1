// What the observability/exporters/otel.hpp example leaves to the reader.
#pragma once

#include <memory>

#include "korvel/observability/collector.hpp"
#include "korvel/observability/config.hpp"

inline korvel::observability::ObservabilityConfig config;
inline std::shared_ptr<korvel::observability::ObservabilityCollector> collector;
