// What the memory/backend/qdrant/qdrant.hpp example leaves to the reader.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "korvel/memory/record.hpp"

extern const korvel::memory::MemoryRecord record;
extern const std::vector<double> vector;
extern const std::optional<std::string> key;
