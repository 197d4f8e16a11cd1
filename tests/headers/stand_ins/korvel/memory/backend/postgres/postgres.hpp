// What the memory/backend/postgres/postgres.hpp example leaves to the reader.
#pragma once

#include "../../../../memory_names.hpp"
