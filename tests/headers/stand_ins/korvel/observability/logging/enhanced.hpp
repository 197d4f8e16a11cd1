// What the observability/logging/enhanced.hpp example leaves to the reader.
#pragma once

#include "korvel/observability/context.hpp"
