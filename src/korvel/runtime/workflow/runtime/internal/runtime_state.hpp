// What a workflow runtime and the runs it began share: the collaborators and the run tables.
// Runs hold it by shared pointer, so a run outlives a dropped runtime.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "korvel/async/event.hpp"
#include "korvel/async/handle.hpp"
#include "korvel/async/task.hpp"
#include "korvel/host/hash_tables.hpp"
#include "korvel/host/text_hash.hpp"
#include "korvel/runtime/workflow/contracts.hpp"
#include "korvel/runtime/workflow/engine.hpp"
#include "korvel/runtime/workflow/errors.hpp"
#include "korvel/runtime/workflow/interfaces.hpp"
#include "korvel/runtime/workflow/runtime/internal/run_claim.hpp"
#include "korvel/runtime/workflow/runtime/runtime.hpp"

namespace korvel::runtime::workflow::internal {

class KeptClaim;

struct RuntimeState {
  std::shared_ptr<middleware::MiddlewarePipeline> middleware;
  std::shared_ptr<WorkflowRegistryInterface> registry;
  std::shared_ptr<WorkflowCheckpointInterface> checkpoints;
  std::shared_ptr<WorkflowEngine> engine;
  // Who this runtime is in the claims of the runs it runs; read by store threads too.
  std::shared_ptr<const RunHolder> holder;
  // Run id to record, for the runtime's life.
  host::TextHashMap<std::shared_ptr<WorkflowInstance>> instances;
  // Run id to the control of the run the engine is running (or `start` has scheduled).
  host::TextHashMap<std::shared_ptr<WorkflowControl>> controls;
  // Run id to the task of a run begun by `start`, until that task ends.
  host::TextHashMap<async::TaskHandle<void>> tasks;
  // Ids of stored runs that a `resume` or `recover` is continuing.
  host::TextHashSet resuming;
  // Ids of runs whose end is being stored, once for each such run.
  host::HashMultiSet<std::string> ending;
  // Set, and dropped, once the next of those ends has been stored (or its save ended otherwise);
  // made by the first task that waits for it, so a runtime nobody waits on touches no event.
  std::shared_ptr<async::Event> end_stored;
};

// Who `state`'s runtime is in the claims this process makes.
inline const std::shared_ptr<const RunHolder>& holder_of(RuntimeState& state) {
  return in_this_process(state.holder);
}

// Runs `request` through the middleware (when the pipeline holds any) and the inner run.
// `control`, when given, is the control the run takes (one `start` stored before it began);
// `claim`, when given, the run's claim, kept since it was taken (by a resume or a recovery) or
// to be taken by the run's first save (a stream's).
async::Task<WorkflowResult> execute_run(std::shared_ptr<RuntimeState> state,
                                        WorkflowRequest request, WorkflowExecuteOptions options,
                                        std::shared_ptr<WorkflowControl> control,
                                        std::shared_ptr<KeptClaim> claim);

// The inner run: definition, record, control, checkpoints, the claim kept (one of its own when
// none is given), time-out.
async::Task<WorkflowResult> run_inner(std::shared_ptr<RuntimeState> state, WorkflowRequest request,
                                      WorkflowExecuteOptions options,
                                      std::shared_ptr<WorkflowControl> control,
                                      std::shared_ptr<KeptClaim> claim);

// The metadata's filled "workflow_id", else a new UUID.
std::string run_id_of(const Value& metadata);

// The error refusing a second run of `id`, which this runtime is running already.
errors::WorkflowError already_running(const std::string& id);

// Removes the control table's entry for `id` when it is `control` (another run of the same id
// may have put its own there since).
void drop_control(RuntimeState& state, const std::string& id,
                  const std::shared_ptr<WorkflowControl>& control);

// Wall-clock seconds since the epoch.
double wall_seconds();

}  // namespace korvel::runtime::workflow::internal
