// Agent classes by name: each item makes a new agent from a map of named options.
//
//   AgentRegistry registry;
//   registry.register_("echo", agent_class<Echo>());
//   registry.get("missing");   // throws AgentNotFoundError "Agent 'missing' not found"
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "korvel/agents/base.hpp"
#include "korvel/core/registry.hpp"

namespace korvel::agents {

// Makes a new agent from the named options of a `create` call (a map; null when none were given).
using AgentClass = std::function<std::shared_ptr<Agent>(const Value& options)>;

// The class of `A`, constructed from the options map.
template <class A>
AgentClass agent_class() {
  return [](const Value& options) -> std::shared_ptr<Agent> {
    if constexpr (std::is_constructible_v<A, const Value&>)
      return std::make_shared<A>(options);
    else
      return std::make_shared<A>();
  };
}

class AgentRegistry : public core::Registry<AgentClass> {
 public:
  // The class under `name`; raises errors::AgentNotFoundError when it is not registered (the
  // registry's own error stays nested in it).
  const AgentClass& get(const std::string& name) const override;
};

}  // namespace korvel::agents
