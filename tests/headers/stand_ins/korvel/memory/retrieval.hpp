// What the memory/retrieval.hpp example leaves to the reader.
#pragma once

#include "korvel/memory/record.hpp"

inline korvel::memory::MemoryRecord record;
