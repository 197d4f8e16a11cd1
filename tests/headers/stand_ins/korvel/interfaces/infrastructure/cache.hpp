// What the interfaces/infrastructure/cache.hpp example leaves to the reader.
#pragma once

#include "korvel/interfaces/infrastructure/cache.hpp"

extern korvel::interfaces::infrastructure::Cache& cache;
