// The node executors a workflow runtime wires into its engine.
#pragma once

#include <memory>

#include "korvel/runtime/workflow/engine.hpp"
#include "korvel/runtime/workflow/interfaces.hpp"
#include "korvel/runtime/workflow/runtime/runtime.hpp"

namespace korvel::runtime::workflow::internal {

// One executor per service node type, each handed the service of `options` it needs.
NodeExecutorMap service_executors(const WorkflowRuntimeOptions& options);

// Registers a map and a sub-workflow executor running on `engine` (the sub-workflow one looking
// definitions up in `registry`), each only when the engine has none of its type.
void add_engine_executors(const std::shared_ptr<WorkflowEngine>& engine,
                          const std::shared_ptr<WorkflowRegistryInterface>& registry);

}  // namespace korvel::runtime::workflow::internal
