// What the memory/backend/sqlite/sqlite_error.hpp example leaves to the reader.
#pragma once

#include "../../../../memory_names.hpp"
#include "korvel/memory/backend/sqlite/sqlite.hpp"

extern korvel::memory::backend::SQLiteBackend& store;
