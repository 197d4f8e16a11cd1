// What the memory/candidate.hpp example leaves to the reader: the stored row a candidate was
// read from and its decoder.
#pragma once

#include "../../memory_names.hpp"

struct Row {};
korvel::memory::MemoryRecord decode(const Row& row);
#define EXAMPLE_LOCALS Row row;
