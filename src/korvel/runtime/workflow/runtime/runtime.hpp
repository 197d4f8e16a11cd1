// The workflow facade: registers definitions and runs, streams, starts, pauses, resumes, cancels
// and inspects workflow runs, keeping a record and checkpoints of each.
//
// Every run is known by one workflow id: the request metadata's "workflow_id" when it is filled,
// else a new UUID. Its record (`WorkflowInstance`) is kept for the runtime's life, its state is
// checkpointed after every completed node and at the end, and a run that ends WAITING (a node
// asked for outside input) is continued by `resume` with more input, also by another runtime on
// the same persistent checkpoint store once the definitions are registered there. A run whose
// process died is taken over by `recover`, which a host calls for the runs `list_runs` finds.
//
// Runs held: every checkpoint of a run still going (each node's, a resume's or a recovery's
// claim) is claimed by the runtime that runs it (its process, machine and, when fixed, host id),
// for `claim_lease_seconds` from the moment the store decides a resume's or a recovery's claim
// (or from the run's first save) unless that runtime keeps it: from that moment until the save
// of the run's end, whatever the run awaits meanwhile (the middleware, the registry's look-up, a
// node), it renews the claim once a third of its term has passed since the term began as stored.
// Code computing on the loop's thread gives that renewal no turn, so before each call into the
// host's code under the run (a node, an attempt, a reducer, a router, an event callback, a chunk
// handed to a stream's consumer, those of runs nested in its nodes included) the run renews the
// claim itself when its term is older than that third and no renewal still in flight began
// within it: only a call computing on the loop's thread longer than what is left of the term then
// (two thirds of the lease from a store that answers at once) can lose it. A renewal the store
// answers slowly holds a call up a third of a lease at most, after which it counts as failed and
// the next renewal due is asked afresh; a late answer only moves the term forward. The store
// keeps the claim
// beside the run's checkpoints (the library's stores in a record of their own, so a renewal writes
// the claim alone and a run that waits or runs long adds no checkpoint; see `interfaces.hpp`). Each
// save of a run lands only while the checkpoint it saved last is still the latest, or the latest
// is claimed by this runtime, so a runtime whose run another took over stops at its next save,
// or at once when a renewal finds so: it calls no more of the host's code for the run (no further
// node, attempt or nested run's node) and its run raises WorkflowError "workflow run '<id>' is
// being continued by another runtime"; that checkpoint is not saved. A run's wait and end name
// no holder. Checkpoints of a build before
// claims name none either: `recover` takes such a run over; those of a build that kept claims in
// the states count as claimed by their "claim" entry. Such a build reads no claim records, so its
// hosts and this build's must not serve one store at once: stop the older hosts, then start these.
//
//   using namespace korvel::runtime::workflow;
//   WorkflowRuntime runtime(
//       {.checkpoint_manager = std::make_shared<SQLiteCheckpointManager>("runs.db")});
//   co_await runtime.register_workflow(std::make_shared<WorkflowDefinition>(definition));
//   WorkflowResult result = co_await runtime.execute(
//       {.workflow_name = "approve_refund", .input = {{"amount", 40}}});
//   if (result.status == WorkflowStatus::WAITING) {
//     std::string id = result.metadata["workflow_id"];
//     auto resumed = co_await runtime.resume(id, korvel::Value{{"approved", true}});
//   }
//   auto events = runtime.stream({.workflow_name = "approve_refund"});
//   while (auto chunk = co_await events.next()) std::cout << chunk->event_type << "\n";
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/async/generator.hpp"
#include "korvel/async/task.hpp"
#include "korvel/host/ordered_map.hpp"
#include "korvel/runtime/workflow/contracts.hpp"
#include "korvel/runtime/workflow/engine.hpp"
#include "korvel/runtime/workflow/interfaces.hpp"

namespace korvel::middleware {
class MiddlewarePipeline;
}  // namespace korvel::middleware
namespace korvel::providers {
class LLMProvider;
}  // namespace korvel::providers
namespace korvel::tools {
class ToolRuntime;
}  // namespace korvel::tools
namespace korvel::memory {
class MemoryRuntime;
}  // namespace korvel::memory
namespace korvel::memory::pipeline {
class MemoryPipeline;
}  // namespace korvel::memory::pipeline
namespace korvel::runtime::agent {
class AgentRuntimeInterface;
}  // namespace korvel::runtime::agent
namespace korvel::runtime::model {
class ModelRuntime;
}  // namespace korvel::runtime::model
namespace korvel::runtime::prompt {
class PromptRuntime;
}  // namespace korvel::runtime::prompt
namespace korvel::runtime::knowledge {
class KnowledgeRuntime;
}  // namespace korvel::runtime::knowledge

namespace korvel::runtime::workflow {

namespace internal {
struct RuntimeState;
}  // namespace internal

// The runtime's collaborators; each may be null. Without a registry or checkpoint store the
// in-memory ones serve. Without an engine, one is built with an executor per node type, each
// handed the service it needs (an executor without its service fails its nodes when they run);
// with an engine, the services are not used. Either engine gains a map and a sub-workflow
// executor (on this engine and registry) unless it has them.
struct WorkflowRuntimeOptions {
  std::shared_ptr<WorkflowRegistryInterface> registry{};
  std::shared_ptr<WorkflowCheckpointInterface> checkpoint_manager{};
  std::shared_ptr<WorkflowEngine> engine{};
  std::shared_ptr<providers::LLMProvider> provider{};
  std::shared_ptr<agent::AgentRuntimeInterface> agents{};
  std::shared_ptr<tools::ToolRuntime> tools{};
  std::shared_ptr<model::ModelRuntime> models{};
  std::shared_ptr<prompt::PromptRuntime> prompts{};
  // The memory store and search pipelines (plain or wrapped, as the container's instrumented ones).
  std::shared_ptr<memory::pipeline::MemoryPipeline> memory_store{};
  std::shared_ptr<memory::pipeline::MemoryPipeline> memory_search{};
  std::shared_ptr<memory::MemoryRuntime> memory{};
  std::shared_ptr<knowledge::KnowledgeRuntime> knowledge{};
  // Wraps `execute` (not `stream`) when it holds any middleware; the request travels as a
  // `WorkflowRequest` in the `std::any`, and the chain must answer a `WorkflowResult`.
  std::shared_ptr<middleware::MiddlewarePipeline> middleware{};
  // Names this runtime in the claims of its runs beside its process and machine; empty: none. A
  // host that fixes it (the same on every start, and held by one live runtime at a time) takes
  // the runs its previous start left going back at once, wherever it runs now.
  std::string host_id{};
  // How long a claim lasts unless its runtime keeps it: what a run whose runtime died on another
  // machine (or whose process lives on without running it) waits before `recover` takes it over.
  // Must be finite and positive (ValueError).
  double claim_lease_seconds = 30.0;
};

// What `execute` may add to a request: a resumed run's progress and an event callback.
struct WorkflowExecuteOptions {
  // Node name to output map of the nodes an earlier run of the same id completed.
  Value resume_from{};
  // Visit counts of those nodes.
  host::OrderedMap<std::string, std::int64_t> resume_visits{};
  // Where a run cut off stood (its latest checkpoint's "frontier"), handed to the engine.
  Value resume_frontier{};
  // Receives every event of the run, after the runtime's own bookkeeping for it.
  EventCallback on_event{};
};

// Loop-thread only. Runs begun by `start` or `stream` keep what they need alive by themselves, so
// the runtime may be dropped while they go on.
class WorkflowRuntime {
 public:
  explicit WorkflowRuntime(WorkflowRuntimeOptions options = {});
  ~WorkflowRuntime();
  WorkflowRuntime(const WorkflowRuntime&) = delete;
  WorkflowRuntime& operator=(const WorkflowRuntime&) = delete;

  // Runs the latest definition of `request.workflow_name` to its end. Node failures and the run
  // time-out (`request.timeout` seconds; 0 or less: none) are FAILED results, never raised.
  // Raises WorkflowNotFoundError for an unregistered name (nothing is recorded). An error that
  // escapes the run (the event callback, a reducer, the checkpoint store; a CancelledError one of
  // them ends with while nobody cancels the run's task included) reaches the caller
  // after the record is marked FAILED with the code "WORKFLOW_RUN_ERROR"; a cancelled run (its
  // task cancelled, a `wait_for` on it timed out) is recorded CANCELLED before the cancellation
  // goes on. Either end is checkpointed too, so `recover` leaves the run alone (a failure of that
  // save gives way to the run's own error). The save of a run's end lands even when the caller is
  // cancelled during it.
  async::Task<WorkflowResult> execute(WorkflowRequest request, WorkflowExecuteOptions options = {});

  // The events of one run as it goes on, ending with a "workflow." event (one is added when the
  // run produced none, as after its time-out). Nothing happens until the first `next()`; the run
  // id is the request metadata's "workflow_id" or a new UUID, and every chunk carries it.
  // Closing the sequence early cancels the run (recorded and checkpointed CANCELLED once the run
  // has unwound, which the loop must be let to run for). The run's error, as
  // WorkflowNotFoundError, is raised after the chunks it produced. Not wrapped by middleware.
  async::Generator<WorkflowChunk> stream(WorkflowRequest request);

  // Records a QUEUED run of the latest definition of `workflow_name` and begins it in the
  // background; answers the record itself, which follows the run. Raises WorkflowNotFoundError
  // for an unregistered name. `pause` and `cancel` act on the run at once, even before it began.
  // An error escaping the background run is logged ("workflow_background_run_failed").
  async::Task<std::shared_ptr<WorkflowInstance>> start(std::string workflow_name,
                                                       Value input = nullptr);
  // Holds a running run before its next batch; a RUNNING record becomes PAUSED. Unknown ids are
  // ignored.
  async::Task<void> pause(std::string workflow_id);
  // For a live run: lets it go on (PAUSED becomes RUNNING) and answers nothing at once. For a run
  // that ended WAITING (held here or in the checkpoint store): runs it again with its stored
  // outputs and visits, its input merged with `input` (a new value wins) and its caller (user,
  // session, tenant), and answers the new result; while the end of such a run is still being
  // stored here, first waits for that save to end. Nothing for any other run, an unknown id, or a
  // run already being resumed, here or by another runtime on the same store.
  //
  // The resume first claims the run in the store (`claim_latest`): it saves a checkpoint of the
  // run RUNNING again with the merged input, held by this runtime, on top of the waiting one and
  // only while that is still the latest, so of several runtimes resuming one waiting run exactly
  // one goes on. The resumed run's own checkpoints follow the claim: its end (completed, failed,
  // cancelled or waiting again) is its release. A resumer that dies before that end leaves the
  // claim as the run's latest checkpoint, as any run cut off: `recover` continues it with that
  // input. A resume whose run never begins (cancelled while the store saves its claim, in the
  // turn it lands, or before the run starts; the definition not registered here; a middleware
  // that turns the request away or answers for it) releases its claim: the waiting checkpoint is
  // saved again on top, while the claim is still the latest, and the run waits for the next
  // resume. Should that release fail or never run (the process ends first), the claim, naming a
  // runtime that no longer runs the run, is continued by `recover`. A run held here as waiting
  // whose end failed to be stored is still resumed here while nothing was saved for it after its
  // last checkpoint saved here.
  async::Task<std::optional<WorkflowResult>> resume(std::string workflow_id, Value input = nullptr);
  // Takes over a run whose runtime stopped running it (its process killed or crashed, its loop
  // ended): continues it from its latest checkpoint in the store when that says the run was still
  // going (RUNNING or PAUSED), with its outputs, visits, channels, input, caller and place in the
  // graph, and answers the new result, which is what the run would have ended with uninterrupted
  // (the nodes it completed do not run again; a node cut off while it ran runs again). A host may
  // call it for every run `list_runs` finds, at startup or at any time.
  //
  // The recovery first claims the run in the store (`claim_latest`), on top of the checkpoint it
  // read and only while that is still the latest, and only when that checkpoint's claim may no
  // longer be kept: its runtime was of this process and no longer runs the run; or of this
  // machine, in a process gone; or has this runtime's fixed host id and was made before it; or
  // the claim's term has passed; or it names no holder (a previous build's). So of several
  // runtimes (processes, hosts) recovering one run exactly one goes on, and a run alive
  // elsewhere is left to it. Nothing for an id without a checkpoint, a run alive in this runtime
  // (until its end is stored) or being resumed here, a run another runtime may still be running
  // (it answers as a resume of a run claimed elsewhere does), a WAITING run (`resume` continues
  // it with its input, `recover` never does) or one that ended. A recovery whose run never begins
  // leaves its claim, which names a runtime no longer running the run: the next `recover`
  // continues it.
  async::Task<std::optional<WorkflowResult>> recover(std::string workflow_id);
  // Makes a running (or started) run end CANCELLED before its next batch; unknown ids are ignored.
  async::Task<void> cancel(std::string workflow_id);
  // The record of the run, which follows the run; null for an id this runtime never ran.
  async::Task<std::shared_ptr<WorkflowInstance>> get_status(std::string workflow_id);

  // Registers `definition` with the registry (TypeError for null).
  async::Task<void> register_workflow(std::shared_ptr<WorkflowDefinition> definition);
  // The registry's definition of `name` (and `version`), or null.
  async::Task<std::shared_ptr<WorkflowDefinition>> definition(
      std::string name, std::optional<std::string> version = std::nullopt);
  // The registry's listing.
  async::Task<std::vector<WorkflowDescriptor>> definitions(ListWorkflowsOptions options = {});
  // Always true.
  async::Task<bool> health_check();

  // The engine every run of this runtime uses.
  const std::shared_ptr<WorkflowEngine>& engine() const;

 private:
  std::shared_ptr<internal::RuntimeState> state_;
};

}  // namespace korvel::runtime::workflow
