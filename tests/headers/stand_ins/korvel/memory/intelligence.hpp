// What the memory/intelligence.hpp example leaves to the reader.
#pragma once

#include <vector>

#include "../../memory_names.hpp"

inline std::vector<korvel::memory::MemoryRecord> existing;
