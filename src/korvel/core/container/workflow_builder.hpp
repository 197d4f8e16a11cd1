// The composition root's builder of the workflow runtime: the checkpoint store its "workflow"
// section names, and the services the other runtimes of the container provide.
//
//   korvel::runtime::workflow::WorkflowRuntimeOptions services;  // agents, tools, memory, ...
//   auto runtime = korvel::core::create_workflow_runtime(
//       services, korvel::Value{{"checkpoint", {{"backend", "sqlite"}, {"path", "runs.db"}}}});
#pragma once

#include <memory>

#include "korvel/host/value.hpp"
#include "korvel/runtime/workflow/runtime/runtime.hpp"

namespace korvel::core {

// A workflow runtime over `services` (its registry, engine, provider and model runtime left to
// the runtime's defaults) whose checkpoints go where the section's "checkpoint" map says:
// "backend" "sqlite" to the SQLite file at "path" ("workflow_checkpoints.db" when absent);
// null, "" or "memory" (or no section) in memory. ValueError for any other backend, TypeError for
// a path that is not text.
std::shared_ptr<runtime::workflow::WorkflowRuntime> create_workflow_runtime(
    runtime::workflow::WorkflowRuntimeOptions services, const Value& config = nullptr);

}  // namespace korvel::core
