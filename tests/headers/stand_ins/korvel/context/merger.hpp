// What the context/merger.hpp example leaves to the reader (`memory` is also a korvel namespace).
#pragma once

#include <string>

#include "korvel/context/merger.hpp"

inline std::string question;

namespace example {
inline korvel::context::MemoryContext memory;
}
