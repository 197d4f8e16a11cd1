// What the capabilities/capabilities.hpp example leaves to the reader.
#pragma once

#include <any>

namespace example {
inline std::any context;
}
