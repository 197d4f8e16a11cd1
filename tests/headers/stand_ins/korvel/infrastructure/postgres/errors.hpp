// What the infrastructure/postgres/errors.hpp example leaves to the reader.
#pragma once

#include "korvel/infrastructure/postgres/pool.hpp"

extern korvel::infrastructure::postgres::Lease lease;
inline const korvel::infrastructure::postgres::Statement statement{};
inline korvel::infrastructure::postgres::Params params;
void report_duplicate();
