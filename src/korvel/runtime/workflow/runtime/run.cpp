// Running one request: middleware, definition look-up, run record, control, checkpoints after
// every completed node and at the end, the run time-out, and the record and checkpoint of a run
// that ends without a result.

#include <any>
#include <exception>
#include <string>
#include <utility>

#include "korvel/async/cancellation_reason.hpp"
#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/cancelling.hpp"
#include "korvel/async/shield.hpp"
#include "korvel/async/timeout_scope.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/ids.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/timestamp.hpp"
#include "korvel/middleware/pipeline.hpp"
#include "korvel/runtime/workflow/checkpoint.hpp"
#include "korvel/runtime/workflow/errors.hpp"
#include "korvel/runtime/workflow/internal/run_hooks.hpp"
#include "korvel/runtime/workflow/runtime/internal/kept_claim.hpp"
#include "korvel/runtime/workflow/runtime/internal/run_claim.hpp"
#include "korvel/runtime/workflow/runtime/internal/run_record.hpp"
#include "korvel/runtime/workflow/runtime/internal/runtime_state.hpp"

namespace korvel::runtime::workflow::internal {

namespace {

// What the event callback of one run works on; lives in the run's frame.
struct RunBinding {
  std::shared_ptr<const KeptClaim> claim;
  std::shared_ptr<WorkflowInstance> record;
  std::shared_ptr<WorkflowContext> context;
  EventCallback on_event;
};

// Keeps the record and its checkpoint current at each completion, then forwards the event, under
// a claim renewed when due: the save may have taken a while.
async::Task<void> on_run_event(const RunBinding& run, const WorkflowChunk& chunk) {
  if (chunk.event_type == "node.completed") {
    WorkflowInstance& record = *run.record;
    record.output = successful_outputs(*run.context);
    record.channels = run.context->channels;
    copy_visits(*run.context, record.visits);
    record.updated_at = wall_seconds();
    record.checkpoint_id =
        co_await run.claim->save(checkpoint_of(record), still_going(record.status));
  }
  if (!run.on_event) co_return;
  if (async::Task<void> look = run.claim->check()) co_await std::move(look);
  co_await run.on_event(chunk);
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
  EndingMark(std::shared_ptr<RuntimeState> state, std::string id)
      : state_(std::move(state)), id_(std::move(id)), running_(*holder_of(*state_), id_) {
    state_->ending.insert(id_);
  }
  EndingMark(const EndingMark&) = delete;
  EndingMark& operator=(const EndingMark&) = delete;
  ~EndingMark() {
    state_->ending.erase(state_->ending.find(id_));
    if (auto waited = std::exchange(state_->end_stored, nullptr)) waited->set();
  }

 private:
  std::shared_ptr<RuntimeState> state_;
  std::string id_;
  // The run is this runtime's until its end is stored.
  RunningHere running_;
};

// Awaits `save` while holding the run's mark (and with it the store), and keeps its id in the
// record as soon as it lands.
async::Task<std::string> saved(std::shared_ptr<const EndingMark> ending,
                               std::shared_ptr<WorkflowInstance> record,
                               async::Task<std::string> save) {
  std::string id = co_await std::move(save);
  record->checkpoint_id = id;
  co_return id;
}

// Stores the end of a run as its record says, so that the store no longer says it is going and
// `recover` leaves it alone; answers the checkpoint's id and raises the save's error. Shielded:
// the cancellation that ended the run, or one landing during the save, must not take the save
// back, which would otherwise leave the store saying the run is going. The claim is kept while
// the caller awaits the save; a save that outlives its caller holds only what it saves with, so
// that it releases the claim when it lands and the claim of a run nobody awaits lapses meanwhile.
async::Task<std::string> store_end(std::shared_ptr<const EndingMark> ending,
                                   std::shared_ptr<WorkflowInstance> record,
                                   const KeptClaim& claim) {
  async::Task<std::string> save = claim.save(checkpoint_of(*record), still_going(record->status));
  co_return co_await async::shield(saved(std::move(ending), std::move(record), std::move(save)));
}

async::Task<std::any> run_handled(std::shared_ptr<RuntimeState> state, std::any request,
                                  WorkflowExecuteOptions options,
                                  std::shared_ptr<WorkflowControl> control,
                                  std::shared_ptr<KeptClaim> claim) {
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

errors::WorkflowError already_running(const std::string& id) {
  return errors::WorkflowError("workflow run '" + id + "' is already running in this runtime");
}

void drop_control(RuntimeState& state, const std::string& id,
                  const std::shared_ptr<WorkflowControl>& control) {
  auto found = state.controls.find(id);
  if (found != state.controls.end() && found->second == control) state.controls.erase(found);
}

async::Task<WorkflowResult> execute_run(std::shared_ptr<RuntimeState> state,
                                        WorkflowRequest request, WorkflowExecuteOptions options,
                                        std::shared_ptr<WorkflowControl> control,
                                        std::shared_ptr<KeptClaim> claim) {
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
                                      std::shared_ptr<KeptClaim> claim) {
  // A resumed or recovered run holds its claim already, and the look-up is the host's code.
  if (claim) {
    if (async::Task<void> look = claim->check()) co_await std::move(look);
  }
  const std::shared_ptr<WorkflowDefinition> definition =
      co_await state->registry->get(request.workflow_name);
  if (!definition) throw errors::WorkflowNotFoundError(request.workflow_name);
  const std::string id = run_id_of(request.metadata);
  // A second run of an id this runtime is running (a request its client sent again) would run
  // the same steps beside the first: the store admits its saves, which name this runtime too.
  if (auto running = state->controls.find(id);
      running != state->controls.end() && running->second != control) {
    throw already_running(id);
  }
  if (!claim) claim = std::make_shared<KeptClaim>(state, id, std::nullopt);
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

  const RunBinding binding{.claim = claim,
                           .record = record,
                           .context = context,
                           .on_event = std::move(options.on_event)};
  EventCallback events = [&binding](const WorkflowChunk& chunk) {
    return on_run_event(binding, chunk);
  };

  std::optional<WorkflowResult> result;
  std::exception_ptr failure;
  bool cancelled = false;
  async::CancelMark mark;
  try {
    // Every call the run makes into the host's code (those of the runs nested in its nodes
    // included) starts under the claim as kept, and none comes once the run is found lost.
    const RunScope checked(nullptr, [claim] { return claim->check(); });
    async::Task<WorkflowResult> run =
        state->engine->execute_workflow(*definition, context,
                                        {.control = control,
                                         .resume_from = std::move(options.resume_from),
                                         .resume_visits = std::move(options.resume_visits),
                                         .resume_frontier = std::move(options.resume_frontier),
                                         .on_event = events});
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
  auto ending = std::make_shared<const EndingMark>(state, id);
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
      co_await store_end(std::move(ending), record, *claim);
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
  result->checkpoint_id = co_await store_end(std::move(ending), record, *claim);
  co_return std::move(*result);
}

}  // namespace korvel::runtime::workflow::internal
