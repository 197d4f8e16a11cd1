// What the infrastructure/postgres/pool.hpp example leaves to the reader.
#pragma once

#include "korvel/infrastructure/postgres/statement.hpp"

inline const korvel::infrastructure::postgres::Statement select_all{};
