// What the observability/middleware/observability.hpp example leaves to the reader.
#pragma once

#include <memory>

#include "korvel/middleware/pipeline.hpp"
#include "korvel/observability/collector.hpp"

inline std::shared_ptr<korvel::observability::ObservabilityCollector> collector;
