// What the organization/delegation/in_memory.hpp example leaves to the reader.
#pragma once

#include "../../../organization_names.hpp"

namespace example {
inline std::shared_ptr<korvel::runtime::agent::AgentRuntime> agents;
inline std::shared_ptr<korvel::organization::registry::InMemoryAgentRegistry> registry;
}  // namespace example
