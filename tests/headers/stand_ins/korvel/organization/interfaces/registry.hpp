// What the organization/interfaces/registry.hpp example leaves to the reader.
#pragma once

#include "../../../organization_names.hpp"

namespace example {
inline korvel::organization::registry::InMemoryAgentRegistry registry;
}  // namespace example
