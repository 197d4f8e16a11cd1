// What the capabilities/sync.hpp example leaves to the reader: the registry to fill (its name is
// also the area's namespace) and the provider classes' registry.
#pragma once

#include "korvel/capabilities/registry.hpp"
#include "korvel/providers/factory.hpp"

namespace example {
inline korvel::capabilities::CapabilityRegistry capabilities;
}
