// What the memory/contracts.hpp example leaves to the reader.
#pragma once

#include <vector>

#include "korvel/memory/contracts.hpp"

inline std::vector<korvel::memory::MemoryItem> items;
