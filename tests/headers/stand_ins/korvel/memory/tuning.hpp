// What the memory/tuning.hpp example leaves to the reader.
#pragma once

#include "korvel/memory/backend/sqlite/sqlite.hpp"
