// What the infrastructure/sqlite/sqlite_error.hpp example leaves to the reader.
#pragma once

#include <korvel/infrastructure/sqlite/connection.hpp>

extern korvel::infrastructure::sqlite::Statement& insert;
void report_duplicate();
