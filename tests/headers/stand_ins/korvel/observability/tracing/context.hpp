// What the observability/tracing/context.hpp example leaves to the reader.
#pragma once

#include <memory>
#include <string>

#include "korvel/observability/collector.hpp"
#include "korvel/observability/utils/id_generators.hpp"

inline std::shared_ptr<korvel::observability::ObservabilityCollector> collector;
inline std::string request_id;
void serve();
