// What the memory/pipeline/record_locks.hpp example leaves to the reader.
#pragma once

#include "../../../pipeline_names.hpp"

namespace example {
inline korvel::memory::MemoryRecord changed;
}  // namespace example
