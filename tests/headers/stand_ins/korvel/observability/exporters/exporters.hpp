// What the observability/exporters/exporters.hpp example leaves to the reader.
#pragma once

#include "korvel/observability/config.hpp"

inline korvel::observability::ObservabilityConfig config;
