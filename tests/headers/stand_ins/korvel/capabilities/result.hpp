// What the capabilities/result.hpp example leaves to the reader.
#pragma once

#include <any>

#include "korvel/capabilities/registry.hpp"

extern korvel::capabilities::CapabilityRegistry registry;

namespace example {
inline std::any context;
}
