// What the observability/exporters/console.hpp example leaves to the reader.
#pragma once

#include <memory>

#include "korvel/observability/collector.hpp"

extern std::shared_ptr<korvel::observability::ObservabilityCollector> collector;
