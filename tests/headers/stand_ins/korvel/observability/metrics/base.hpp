// What the observability/metrics/base.hpp example leaves to the reader.
#pragma once

#include "korvel/observability/metrics/point.hpp"
