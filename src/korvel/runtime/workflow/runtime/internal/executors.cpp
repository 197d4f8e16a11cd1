#include "korvel/runtime/workflow/runtime/internal/executors.hpp"

namespace korvel::runtime::workflow::internal {

NodeExecutorMap service_executors(const WorkflowRuntimeOptions& options) {
  (void)options;
  return {};
}

void add_engine_executors(const std::shared_ptr<WorkflowEngine>& engine,
                          const std::shared_ptr<WorkflowRegistryInterface>& registry) {
  (void)engine;
  (void)registry;
}

}  // namespace korvel::runtime::workflow::internal
