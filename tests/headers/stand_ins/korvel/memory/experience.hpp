// What the memory/experience.hpp example leaves to the reader.
#pragma once

#include <memory>

#include "korvel/memory/experience.hpp"

namespace example {
inline std::shared_ptr<korvel::memory::ExperienceRuntime> runtime;
}  // namespace example
