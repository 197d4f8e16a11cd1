// What the memory/scoring.hpp example leaves to the reader.
#pragma once

#include <vector>

#include "../../retrieval_names.hpp"

inline std::vector<korvel::memory::MemoryRecord> records;
