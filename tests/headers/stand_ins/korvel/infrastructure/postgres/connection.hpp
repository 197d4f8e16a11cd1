// What the infrastructure/postgres/connection.hpp example leaves to the reader.
#pragma once

#include "korvel/infrastructure/postgres/connection.hpp"

inline const korvel::infrastructure::postgres::Statement select_by_id{}, upsert{}, set_vector{};
inline korvel::infrastructure::postgres::Params row_params, vector_params;
