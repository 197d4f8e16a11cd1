// What the observability/audit/events.hpp example leaves to the reader.
#pragma once

#include "korvel/observability/collector.hpp"
#include "korvel/observability/utils/id_generators.hpp"

using korvel::observability::utils::generate_audit_event_id;
extern korvel::observability::ObservabilityCollector& collector;
