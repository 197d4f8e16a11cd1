// What the infrastructure/postgres/result.hpp example leaves to the reader.
#pragma once

#include <string>
#include <string_view>

#include "korvel/infrastructure/postgres/connection.hpp"

extern korvel::infrastructure::postgres::Connection& connection;
inline const korvel::infrastructure::postgres::Statement select_by_id{};
inline std::string id;
void use(std::string_view text);
