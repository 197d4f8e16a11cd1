// What the memory/pipeline/instrumented.hpp example leaves to the reader.
#pragma once

#include "../../../pipeline_names.hpp"

namespace example {
inline std::shared_ptr<korvel::memory::pipeline::MemoryPipeline> store;
}  // namespace example
