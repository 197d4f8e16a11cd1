// What the interfaces/health_status.hpp example leaves to the reader.
#pragma once

#include <string_view>

#include "korvel/interfaces/infrastructure/health.hpp"

extern korvel::interfaces::infrastructure::HealthCheck& probe;
void log(std::string_view text);
