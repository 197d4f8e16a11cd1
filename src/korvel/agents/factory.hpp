// Makes agents by name from a registry of agent classes.
//
//   auto agent = korvel::agents::create("echo", &registry, {{"temperature", 0.2}});
//   auto answer = co_await agent->run("hi", nullptr);
#pragma once

#include <memory>
#include <string>

#include "korvel/agents/base.hpp"
#include "korvel/agents/registry.hpp"

namespace korvel::agents {

// A new agent of the class registered under `name` in `registry`, or, when `registry` is null, in
// a process-wide default registry (created empty on first need). `options` is passed to the class
// as given. Raises errors::AgentNotFoundError for an unknown name; the class's own errors pass.
std::shared_ptr<Agent> create(const std::string& name, AgentRegistry* registry = nullptr,
                              const Value& options = nullptr);

namespace internal {
// The default registry, created on first use; hosts reach it only through `create`.
AgentRegistry& default_registry();
}  // namespace internal

}  // namespace korvel::agents
