#include "korvel/agents/registry.hpp"

#include <exception>

#include "korvel/errors/agent.hpp"

namespace korvel::agents {

const AgentClass& AgentRegistry::get(const std::string& name) const {
  try {
    return Registry::get(name);
  } catch (const core::RegistryError&) {
    std::throw_with_nested(errors::AgentNotFoundError(name));
  }
}

}  // namespace korvel::agents
