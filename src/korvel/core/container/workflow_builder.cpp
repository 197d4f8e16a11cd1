#include "korvel/core/container/workflow_builder.hpp"

#include <string>
#include <utility>

#include "korvel/host/errors.hpp"
#include "korvel/host/text.hpp"
#include "korvel/runtime/workflow/checkpoint_sqlite.hpp"

namespace korvel::core {

namespace {

// `map` when it is a non-empty map, else an empty one.
Value filled_map(const Value& map) {
  return map.is_object() && !map.empty() ? map : Value::object();
}

}  // namespace

std::shared_ptr<runtime::workflow::WorkflowRuntime> create_workflow_runtime(
    runtime::workflow::WorkflowRuntimeOptions services, const Value& config) {
  const Value section = filled_map(config);
  const Value* entry = host::find_key(section, "checkpoint");
  const Value checkpoint = filled_map(entry != nullptr ? *entry : Value());
  const Value* backend = host::find_key(checkpoint, "backend");
  std::shared_ptr<runtime::workflow::WorkflowCheckpointInterface> checkpoints;
  if (backend != nullptr && *backend == "sqlite") {
    const Value* path = host::find_key(checkpoint, "path");
    checkpoints = std::make_shared<runtime::workflow::SQLiteCheckpointManager>(
        path != nullptr ? host::as_string(*path) : std::string("workflow_checkpoints.db"));
  } else if (backend != nullptr && !backend->is_null() && *backend != "" && *backend != "memory") {
    throw ValueError("Unknown workflow checkpoint backend " + host::repr(*backend) +
                     " (expected 'sqlite' or 'memory')");
  }
  services.registry = nullptr;
  services.engine = nullptr;
  services.provider = nullptr;
  services.models = nullptr;
  services.checkpoint_manager = std::move(checkpoints);
  return std::make_shared<runtime::workflow::WorkflowRuntime>(std::move(services));
}

}  // namespace korvel::core
