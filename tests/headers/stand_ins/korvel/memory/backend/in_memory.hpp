// What the memory/backend/in_memory.hpp example leaves to the reader.
#pragma once

#include "../../../memory_names.hpp"
