// What the memory/compressor/compressor.hpp example leaves to the reader.
#pragma once

#include "korvel/memory/compressor/compressor.hpp"
#include "korvel/memory/plan.hpp"

inline korvel::memory::Results hits;
inline korvel::memory::MemoryPlan plan;
