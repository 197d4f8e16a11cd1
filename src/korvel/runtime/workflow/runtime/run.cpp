// Running one request: middleware, definition look-up, run record, control, checkpoints after
// every completed node and at the end, the run time-out, and the record and checkpoint of a run
// that ends without a result.

#include <algorithm>
#include <any>
#include <exception>
#include <string>
#include <utility>

#include "korvel/async/cancellation_reason.hpp"
#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/cancelling.hpp"
#include "korvel/async/handle.hpp"
#include "korvel/async/lock.hpp"
#include "korvel/async/shield.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/async/timeout_scope.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/ids.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/timestamp.hpp"
#include "korvel/middleware/pipeline.hpp"
#include "korvel/runtime/workflow/checkpoint.hpp"
#include "korvel/runtime/workflow/errors.hpp"
#include "korvel/runtime/workflow/runtime/internal/run_claim.hpp"
#include "korvel/runtime/workflow/runtime/internal/run_record.hpp"
#include "korvel/runtime/workflow/runtime/internal/runtime_state.hpp"

namespace korvel::runtime::workflow::internal {

namespace {

// The saves of one run: the checkpoint the run saved last (or the claim it was resumed or
// recovered under), and when the term of the run's claim began as stored (a save's, a claim's or
// a renewal's `at`), from which the next renewal is due. Saves of the run in flight together (a
// renewal beside a node's save) never turn each other away: each names this runtime.
struct RunSaves {
  std::optional<std::string> last;
  double claimed_at = 0;
  // Held by a node starting while it renews a due claim, so that the nodes of a batch renew one
  // after another, each just before it starts.
  async::Lock node_renewals;
};

// The least time between two renewals of a run's claim: the keeper's quickest look, and how long
// after the claim's term began a node's save renews it. A node that computes on the loop's thread
// leaves the keeper no turn, so the term a node starts under is the one the run's last save left:
// a save this long after the term began gives it a whole new term, and the next node has all but
// this sliver of the lease. The saves of a quick chain come sooner and write no more than their
// checkpoints.
double renewal_step(double lease_seconds) { return lease_seconds / 48; }

// Saves `checkpoint` as the next checkpoint of the run `id` while the run still holds the store:
// the latest checkpoint is the one the run saved last, or one this runtime claimed (a save of the
// run that landed after its caller stopped waiting for it) or, before the run's first save, no
// claim another runtime may still keep. A checkpoint of the run still `going` names this runtime
// as its holder. Answers the id; raises WorkflowError when another runtime continues the run.
async::Task<std::string> save_held(std::shared_ptr<RuntimeState> state,
                                   std::shared_ptr<RunSaves> saves, std::string id,
                                   Value checkpoint, bool going) {
  const double now = wall_seconds();
  const std::shared_ptr<const RunHolder> holder = holder_of(*state);
  // The run's first save claims it from now, and a later one renews the term when due; other
  // saves carry the claim's term as it stands, which the store then leaves as it is.
  const bool renews =
      going && (!saves->last || now - saves->claimed_at >= renewal_step(holder->lease_seconds));
  if (going) mark_held(checkpoint, *holder, renews ? now : saves->claimed_at);
  CheckpointGuard admit = [last = saves->last, id, holder, now](const StoredCheckpoint* latest) {
    // The run's own last save is still the latest one: its id tells, without reading its claim.
    if (latest == nullptr || (last && latest->checkpoint_id == *last)) return true;
    if (claimed_by(latest->state, *holder)) return true;
    return !last &&
           !(still_going(latest->state) && held_elsewhere(latest->state, id, *holder, now));
  };
  std::optional<std::string> saved =
      co_await state->checkpoints->save_guarded(id, std::move(checkpoint), std::move(admit));
  if (!saved) {
    throw errors::WorkflowError("workflow run '" + id + "' is being continued by another runtime");
  }
  saves->last = *saved;
  // A renewal that landed meanwhile may have given a later term, which the store kept.
  if (renews) saves->claimed_at = std::max(saves->claimed_at, now);
  co_return std::move(*saved);
}

// Renews the run's claim in the store while it still names this runtime: the store writes the
// claim alone (a store keeping claims in the states saves a copy of the latest one). Should
// another runtime have taken the run over, the run's next save says so.
async::Task<void> renew_held(std::shared_ptr<RuntimeState> state, std::shared_ptr<RunSaves> saves,
                             std::string id) {
  const std::shared_ptr<const RunHolder> holder = holder_of(*state);
  const std::optional<double> at = co_await state->checkpoints->renew_claim(
      std::move(id), holder->runtime, holder->lease_seconds);
  if (at) saves->claimed_at = *at;
}

// Renews the run's claim as a node starts when a renewal is due, as a save would: nodes of one
// batch that compute on the loop's thread one after another give neither the keeper nor a save a
// turn between them, so each must start under a term renewed just before it. Other nodes may have
// computed while the renewal was awaited: a term by then a third old, when the keeper would renew
// it, is renewed once more. A store that renews nothing, or fails, ends the look; the run's next
// save tells what it means.
async::Task<void> renew_when_due(std::shared_ptr<RuntimeState> state,
                                 std::shared_ptr<RunSaves> saves, std::string id) {
  if (!saves->last) co_return;  // nothing saved or claimed yet: no claim in the store to renew
  const double lease = holder_of(*state)->lease_seconds;
  const auto due = [&] { return wall_seconds() - saves->claimed_at >= renewal_step(lease); };
  if (!due()) co_return;
  // Nodes that found the renewal due together renew in turn: one that waited for another's
  // renewal (and the nodes that computed meanwhile) looks again under the term it left.
  const async::LockGuard renewing = co_await saves->node_renewals.scoped();
  if (!due()) co_return;
  for (int renewal = 0; renewal < 2; ++renewal) {
    const double renewed_from = saves->claimed_at;
    async::CancelMark mark;
    try {
      co_await async::shield(renew_held(state, saves, id));
    } catch (const std::exception&) {
      co_return;
    } catch (const async::CancelledError&) {
      if (mark.caller_cancelled()) throw;
      co_return;  // the store's own cancel: a failed renewal like any other
    }
    if (saves->claimed_at == renewed_from || wall_seconds() - saves->claimed_at < lease / 3) {
      co_return;
    }
  }
}

// Keeps the run's claim from lapsing while the run goes on: renews it once a third of its term
// has passed since the term began as stored. Each renewal is shielded, so that stopping this task
// never leaves a renewal landed but not known to the run's saves.
async::Task<void> keep_claim(std::shared_ptr<RuntimeState> state, std::shared_ptr<RunSaves> saves,
                             std::string id) {
  const double third = holder_of(*state)->lease_seconds / 3;
  for (;;) {
    if (!saves->last) {
      // Nothing saved or claimed yet: the store holds no claim of the run to renew.
      co_await async::sleep(third * 1000.0);
      continue;
    }
    // Not sooner than a renewal step between two looks, so that a wall clock standing still
    // beside the loop's does not turn this into a spin.
    const double left = saves->claimed_at + third - wall_seconds();
    if (left > 0) {
      const double step = renewal_step(holder_of(*state)->lease_seconds);
      co_await async::sleep(std::clamp(left, step, third) * 1000.0);
      continue;
    }
    const double renewed_from = saves->claimed_at;
    async::CancelMark mark;
    try {
      co_await async::shield(renew_held(state, saves, id));
    } catch (const std::exception&) {
      // A store that fails now may answer the next renewal; the run's own saves report it.
    } catch (const async::CancelledError&) {
      if (mark.caller_cancelled()) throw;  // the run stops keeping its claim
    }
    if (saves->claimed_at == renewed_from) co_await async::sleep(third * 1000.0);
  }
}

// Stops keeping the claim when the run's task leaves its engine.
struct ClaimKeeper {
  async::TaskHandle<void> task;
  ~ClaimKeeper() { task.cancel(); }
};

// What the event callback of one run works on; lives in the run's frame.
struct RunBinding {
  std::shared_ptr<RuntimeState> state;
  std::shared_ptr<RunSaves> saves;
  std::shared_ptr<WorkflowInstance> record;
  std::shared_ptr<WorkflowContext> context;
  std::string id;
  EventCallback on_event;
};

// Keeps the record and its checkpoint current at each completion, then forwards the event.
async::Task<void> on_run_event(const RunBinding& run, const WorkflowChunk& chunk) {
  if (chunk.event_type == "node.completed") {
    WorkflowInstance& record = *run.record;
    record.output = successful_outputs(*run.context);
    record.channels = run.context->channels;
    copy_visits(*run.context, record.visits);
    record.updated_at = wall_seconds();
    record.checkpoint_id = co_await save_held(run.state, run.saves, run.id, checkpoint_of(record),
                                              still_going(record.status));
  }
  if (run.on_event) co_await run.on_event(chunk);
}

WorkflowResult timeout_result(const WorkflowRequest& request,
                              const WorkflowDefinition& definition) {
  return WorkflowResult{
      .workflow_name = request.workflow_name,
      .workflow_version = definition.version,
      .status = WorkflowStatus::FAILED,
      .nodes_skipped = static_cast<std::int64_t>(definition.nodes.size()),
      .total_duration_ms = request.timeout * 1000.0,
      .error =
          WorkflowError{.code = "WORKFLOW_TIMEOUT",
                        .message = "workflow '" + request.workflow_name + "' timed out after " +
                                   host::repr_float(request.timeout) + "s"},
  };
}

std::string message_of(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& caught) {
    return caught.what();
  } catch (const async::CancelledError& caught) {
    // A FAILED record names its error: a cancel raised with no message by its name.
    return async::cancellation_reason(caught);
  } catch (...) {
    return "the run ended with an error that is not an exception";
  }
}

// Marks a run as ending for as long as the run's task, or the shielded save of its end (which may
// outlive that task), holds it: until its end is stored, the store still says the run is going,
// and `recover` must not take it for a run cut off and run the rest again meanwhile, nor `resume`
// run on before that end's checkpoint has landed.
class EndingMark {
 public:
  EndingMark(std::shared_ptr<RuntimeState> state, std::string id, std::shared_ptr<RunSaves> saves)
      : state_(std::move(state)),
        id_(std::move(id)),
        saves_(std::move(saves)),
        running_(*holder_of(*state_), id_) {
    state_->ending.insert(id_);
  }
  EndingMark(const EndingMark&) = delete;
  EndingMark& operator=(const EndingMark&) = delete;
  ~EndingMark() {
    state_->ending.erase(state_->ending.find(id_));
    if (auto waited = std::exchange(state_->end_stored, nullptr)) waited->set();
  }

  const std::shared_ptr<RuntimeState>& state() const { return state_; }
  const std::string& id() const { return id_; }
  const std::shared_ptr<RunSaves>& saves() const { return saves_; }

 private:
  std::shared_ptr<RuntimeState> state_;
  std::string id_;
  std::shared_ptr<RunSaves> saves_;
  // The run is this runtime's until its end is stored.
  RunningHere running_;
};

// Saves `checkpoint` (of the run still `going` or not) while holding the run's mark (and with it
// the store), and keeps its id in the record as soon as it lands.
async::Task<std::string> saved(std::shared_ptr<const EndingMark> ending,
                               std::shared_ptr<WorkflowInstance> record, Value checkpoint,
                               bool going) {
  std::string id = co_await save_held(ending->state(), ending->saves(), ending->id(),
                                      std::move(checkpoint), going);
  record->checkpoint_id = id;
  co_return id;
}

// Stores the end of a run as its record says, so that the store no longer says it is going and
// `recover` leaves it alone; answers the checkpoint's id and raises the save's error. Shielded:
// the cancellation that ended the run, or one landing during the save, must not take the save
// back, which would otherwise leave the store saying the run is going.
async::Task<std::string> store_end(std::shared_ptr<const EndingMark> ending,
                                   std::shared_ptr<WorkflowInstance> record) {
  Value checkpoint = checkpoint_of(*record);
  const bool going = still_going(record->status);
  co_return co_await async::shield(
      saved(std::move(ending), std::move(record), std::move(checkpoint), going));
}

async::Task<std::any> run_handled(std::shared_ptr<RuntimeState> state, std::any request,
                                  WorkflowExecuteOptions options,
                                  std::shared_ptr<WorkflowControl> control,
                                  std::optional<RunClaimed> claim) {
  auto* handed = std::any_cast<WorkflowRequest>(&request);
  if (handed == nullptr) {
    throw TypeError(
        "the middleware chain handed the workflow runtime something other than a "
        "WorkflowRequest");
  }
  WorkflowResult result =
      co_await run_inner(std::move(state), std::move(*handed), std::move(options),
                         std::move(control), std::move(claim));
  co_return std::any(std::move(result));
}

}  // namespace

double wall_seconds() { return host::now_utc().epoch_seconds(); }

std::string run_id_of(const Value& metadata) {
  if (metadata.is_object()) {
    const Value* id = host::find_key(metadata, "workflow_id");
    if (id != nullptr && host::truthy(*id)) return host::str_form(*id);
  }
  return host::uuid4();
}

void drop_control(RuntimeState& state, const std::string& id,
                  const std::shared_ptr<WorkflowControl>& control) {
  auto found = state.controls.find(id);
  if (found != state.controls.end() && found->second == control) state.controls.erase(found);
}

async::Task<WorkflowResult> execute_run(std::shared_ptr<RuntimeState> state,
                                        WorkflowRequest request, WorkflowExecuteOptions options,
                                        std::shared_ptr<WorkflowControl> control,
                                        std::optional<RunClaimed> claim) {
  if (!state->middleware || state->middleware->middleware().empty()) {
    co_return co_await run_inner(std::move(state), std::move(request), std::move(options),
                                 std::move(control), std::move(claim));
  }
  // The innermost layer runs the request it is handed, which may differ from this one.
  middleware::Handler handler = [state, options, control, claim](std::any handed) {
    return run_handled(state, std::move(handed), options, control, claim);
  };
  std::shared_ptr<middleware::MiddlewarePipeline> pipeline = state->middleware;
  std::any answer = co_await pipeline->execute(std::any(std::move(request)), std::move(handler));
  if (auto* result = std::any_cast<WorkflowResult>(&answer)) co_return std::move(*result);
  throw TypeError(
      "the middleware chain answered a workflow request with something other than a "
      "WorkflowResult");
}

async::Task<WorkflowResult> run_inner(std::shared_ptr<RuntimeState> state, WorkflowRequest request,
                                      WorkflowExecuteOptions options,
                                      std::shared_ptr<WorkflowControl> control,
                                      std::optional<RunClaimed> claim) {
  const std::shared_ptr<WorkflowDefinition> definition =
      co_await state->registry->get(request.workflow_name);
  if (!definition) throw errors::WorkflowNotFoundError(request.workflow_name);
  const std::string id = run_id_of(request.metadata);
  auto context = std::make_shared<WorkflowContext>(WorkflowContext{
      .workflow_id = id,
      .workflow_name = request.workflow_name,
      .input = request.input,
      .user_id = request.user_id,
      .session_id = request.session_id,
      .tenant_id = request.tenant_id,
  });
  const double now = wall_seconds();

  std::shared_ptr<WorkflowInstance>& slot = state->instances[id];
  if (!slot) {
    slot = std::make_shared<WorkflowInstance>(WorkflowInstance{
        .workflow_id = id,
        .workflow_name = request.workflow_name,
        .workflow_version = definition->version,
        .input = request.input,
        .created_at = now,
    });
  }
  std::shared_ptr<WorkflowInstance> record = slot;
  if (!control) control = std::make_shared<WorkflowControl>();
  // A run paused before it began (right after `start`) shows as paused until resumed.
  record->status = control->paused() ? WorkflowStatus::PAUSED : WorkflowStatus::RUNNING;
  record->context = context;
  record->error.reset();  // a failure of an earlier run of this id is no longer the news
  record->updated_at = now;
  if (!record->channels.empty()) context->channels = record->channels;
  state->controls[id] = control;
  const RunningHere running(*holder_of(*state), id);
  auto saves = std::make_shared<RunSaves>();
  saves->claimed_at = now;
  if (claim) {
    saves->last = std::move(claim->checkpoint_id);
    saves->claimed_at = claim->at;
  }

  const RunBinding binding{.state = state,
                           .saves = saves,
                           .record = record,
                           .context = context,
                           .id = id,
                           .on_event = std::move(options.on_event)};
  EventCallback events = [&binding](const WorkflowChunk& chunk) {
    return on_run_event(binding, chunk);
  };

  std::optional<WorkflowResult> result;
  std::exception_ptr failure;
  bool cancelled = false;
  async::CancelMark mark;
  try {
    const ClaimKeeper keeper{.task = async::spawn(keep_claim(state, saves, id))};
    async::Task<WorkflowResult> run = state->engine->execute_workflow(
        *definition, context,
        {.control = control,
         .resume_from = std::move(options.resume_from),
         .resume_visits = std::move(options.resume_visits),
         .resume_frontier = std::move(options.resume_frontier),
         .on_event = events,
         .before_node = [state, saves, id] { return renew_when_due(state, saves, id); }});
    if (request.timeout > 0) {
      async::TimeoutScope limit(request.timeout * 1000.0);
      try {
        result = co_await limit.run(std::move(run));
      } catch (const TimeoutError&) {
        if (!limit.expired()) throw;
        result = timeout_result(request, *definition);
      }
    } else {
      result = co_await std::move(run);
    }
  } catch (const async::CancelledError&) {
    // Only a cancel of the run's task cancels the run; one that a part of it ended with on its
    // own is an error escaping the run like any other.
    cancelled = mark.caller_cancelled();
    failure = std::current_exception();
  } catch (...) {
    failure = std::current_exception();
  }
  // Known to be ending before the control goes, so that `recover` never sees the run as free.
  auto ending = std::make_shared<const EndingMark>(state, id, saves);
  drop_control(*state, id, control);
  if (failure) {
    // A run that ends without a result still ends: recorded, not left RUNNING for good.
    record->status = cancelled ? WorkflowStatus::CANCELLED : WorkflowStatus::FAILED;
    if (!cancelled) {
      record->error = WorkflowError{.code = "WORKFLOW_RUN_ERROR", .message = message_of(failure)};
    }
    record->updated_at = wall_seconds();
    record->completed_at = wall_seconds();
    async::CancelMark saving;
    try {
      co_await store_end(std::move(ending), record);
    } catch (const std::exception&) {
      // A failed save gives way to the run's own error, which is the news.
    } catch (const async::CancelledError&) {
      if (saving.caller_cancelled()) throw;  // else the save's own cancel: a failed save too
    }
    std::rethrow_exception(failure);
  }

  record->status = result->status;
  record->output = result->output;
  record->channels = context->channels;
  copy_visits(*context, record->visits);
  const Value* waiting = host::find_key(result->metadata, "waiting_nodes");
  record->metadata["waiting_nodes"] = waiting != nullptr ? *waiting : Value::array();
  record->updated_at = wall_seconds();
  record->completed_at = wall_seconds();
  result->checkpoint_id = co_await store_end(std::move(ending), record);
  co_return std::move(*result);
}

}  // namespace korvel::runtime::workflow::internal
