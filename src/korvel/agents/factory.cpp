#include "korvel/agents/factory.hpp"

#include "korvel/errors/agent.hpp"

namespace korvel::agents {

namespace internal {
AgentRegistry& default_registry() {
  static AgentRegistry registry;
  return registry;
}
}  // namespace internal

std::shared_ptr<Agent> create(const std::string& name, AgentRegistry* registry,
                              const Value& options) {
  AgentRegistry& chosen = registry ? *registry : internal::default_registry();
  if (!chosen.contains(name)) throw errors::AgentNotFoundError(name);
  return chosen.get(name)(options);
}

}  // namespace korvel::agents
