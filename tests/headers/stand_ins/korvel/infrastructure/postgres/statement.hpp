// What the infrastructure/postgres/statement.hpp example leaves to the reader.
#pragma once

#include "korvel/infrastructure/postgres/connection.hpp"

extern korvel::infrastructure::postgres::Connection& connection;
