// Every exporter of the observability collector: the interfaces, the console exporter and the
// OpenTelemetry bridge with its set-up.
//
//   #include "korvel/observability/exporters/exporters.hpp"
//   auto [traces, metrics] = korvel::observability::exporters::create_otel_exporters(config);
#pragma once

#include "korvel/observability/exporters/base.hpp"
#include "korvel/observability/exporters/console.hpp"
#include "korvel/observability/exporters/otel.hpp"
