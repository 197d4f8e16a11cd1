// What the memory/intelligence.hpp example leaves to the reader.
#pragma once

#include <memory>
#include <vector>

#include "../../memory_names.hpp"

inline std::vector<std::shared_ptr<const korvel::memory::MemoryRecord>> existing;
