// What the context/base.hpp example leaves to the reader.
#pragma once

#include <vector>

#include "korvel/context/base.hpp"

extern const std::vector<korvel::context::MemoryItem> hits;
