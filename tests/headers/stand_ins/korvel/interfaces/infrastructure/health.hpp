// What the interfaces/infrastructure/health.hpp example leaves to the reader.
#pragma once

#include "korvel/interfaces/infrastructure/health.hpp"

extern korvel::interfaces::infrastructure::HealthCheck& probe;
using korvel::interfaces::HealthStatus;
