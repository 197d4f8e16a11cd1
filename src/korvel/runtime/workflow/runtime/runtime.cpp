#include "korvel/runtime/workflow/runtime/runtime.hpp"

#include <cmath>
#include <utility>

#include "korvel/host/errors.hpp"
#include "korvel/host/text.hpp"
#include "korvel/runtime/workflow/checkpoint.hpp"
#include "korvel/runtime/workflow/registry.hpp"
#include "korvel/runtime/workflow/runtime/internal/executors.hpp"
#include "korvel/runtime/workflow/runtime/internal/runtime_state.hpp"

namespace korvel::runtime::workflow {

WorkflowRuntime::WorkflowRuntime(WorkflowRuntimeOptions options)
    : state_(std::make_shared<internal::RuntimeState>()) {
  // An infinite term could never be written down as a number, nor ever lapse for a runtime gone.
  if (!std::isfinite(options.claim_lease_seconds) || !(options.claim_lease_seconds > 0)) {
    throw ValueError("claim_lease_seconds must be finite and positive, got " +
                     host::repr_float(options.claim_lease_seconds));
  }
  state_->holder = std::make_shared<const internal::RunHolder>(
      internal::new_holder(options.host_id, options.claim_lease_seconds));
  state_->middleware = options.middleware;
  state_->registry =
      options.registry ? options.registry : std::make_shared<InMemoryWorkflowRegistry>();
  state_->checkpoints = options.checkpoint_manager ? options.checkpoint_manager
                                                   : std::make_shared<InMemoryCheckpointManager>();
  state_->engine = options.engine ? options.engine
                                  : std::make_shared<WorkflowEngine>(EngineOptions{
                                        .node_executors = internal::service_executors(options)});
  internal::add_engine_executors(state_->engine, state_->registry);
}

WorkflowRuntime::~WorkflowRuntime() = default;

async::Task<WorkflowResult> WorkflowRuntime::execute(WorkflowRequest request,
                                                     WorkflowExecuteOptions options) {
  return internal::execute_run(state_, std::move(request), std::move(options), nullptr, nullptr);
}

async::Task<void> WorkflowRuntime::register_workflow(
    std::shared_ptr<WorkflowDefinition> definition) {
  if (!definition) throw TypeError("definition must not be null");
  co_await state_->registry->register_(std::move(definition));
}

async::Task<std::shared_ptr<WorkflowDefinition>> WorkflowRuntime::definition(
    std::string name, std::optional<std::string> version) {
  return state_->registry->get(std::move(name), std::move(version));
}

async::Task<std::vector<WorkflowDescriptor>> WorkflowRuntime::definitions(
    ListWorkflowsOptions options) {
  return state_->registry->list_workflows(std::move(options));
}

async::Task<bool> WorkflowRuntime::health_check() { co_return true; }

const std::shared_ptr<WorkflowEngine>& WorkflowRuntime::engine() const { return state_->engine; }

}  // namespace korvel::runtime::workflow
