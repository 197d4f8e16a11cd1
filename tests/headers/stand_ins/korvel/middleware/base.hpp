// What the middleware/base.hpp example leaves to the reader.
#pragma once

#include "korvel/host/timestamp.hpp"

void record(double elapsed_ms);
