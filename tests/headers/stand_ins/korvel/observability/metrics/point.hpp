// What the observability/metrics/point.hpp example leaves to the reader.
#pragma once

#include "korvel/observability/metrics/histograms.hpp"

extern korvel::observability::metrics::Histogram histogram;
