// What the memory/backend/sqlite/sqlite.hpp example leaves to the reader.
#pragma once

#include "../../../../memory_names.hpp"
