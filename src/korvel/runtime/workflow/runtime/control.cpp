// Runs addressed by id: background starts, pause, resume (of a live or a waiting run), cancel
// and the run record.

#include <exception>
#include <memory>
#include <utility>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/cancelling.hpp"
#include "korvel/async/event.hpp"
#include "korvel/async/handle.hpp"
#include "korvel/async/shield.hpp"
#include "korvel/host/ids.hpp"
#include "korvel/host/value.hpp"
#include "korvel/logging/base.hpp"
#include "korvel/runtime/workflow/checkpoint.hpp"
#include "korvel/runtime/workflow/errors.hpp"
#include "korvel/runtime/workflow/internal/claim_entry.hpp"
#include "korvel/runtime/workflow/runtime/internal/kept_claim.hpp"
#include "korvel/runtime/workflow/runtime/internal/run_claim.hpp"
#include "korvel/runtime/workflow/runtime/internal/run_record.hpp"
#include "korvel/runtime/workflow/runtime/internal/runtime_state.hpp"
#include "korvel/runtime/workflow/runtime/runtime.hpp"

namespace korvel::runtime::workflow {

namespace {

const logging::Logger& log() {
  static const logging::Logger logger("korvel.runtime.workflow.runtime");
  return logger;
}

// Ends a background run's bookkeeping however the run ends.
struct BackgroundRunEnd {
  std::shared_ptr<internal::RuntimeState> state;
  std::string id;
  std::shared_ptr<WorkflowControl> control;
  ~BackgroundRunEnd() {
    state->tasks.erase(id);
    internal::drop_control(*state, id, control);
  }
};

async::Task<void> background_run(std::shared_ptr<internal::RuntimeState> state,
                                 WorkflowRequest request, std::shared_ptr<WorkflowControl> control,
                                 std::string id) {
  const BackgroundRunEnd end{.state = state, .id = id, .control = control};
  async::CancelMark mark;
  try {
    co_await internal::execute_run(state, std::move(request), {}, control, nullptr);
  } catch (const std::exception& error) {
    // Nobody awaits this run: its error would otherwise vanish.
    log().error("workflow_background_run_failed", error, {{"workflow_id", id}});
  } catch (const async::CancelledError&) {
    // A CancelledError the run ended with while nobody cancelled this task is its error.
    if (mark.caller_cancelled()) throw;
    log().error("workflow_background_run_failed", std::current_exception(), {{"workflow_id", id}});
  }
}

// Marks an id as being resumed for as long as the resume runs.
struct ResumeClaim {
  internal::RuntimeState& state;
  std::string id;
  ~ResumeClaim() { state.resuming.erase(id); }
};

// Whether this runtime is running the run `id`, or storing its end (its last node's checkpoint
// may still be the latest one).
bool alive_here(const internal::RuntimeState& state, const std::string& id) {
  return state.controls.contains(id) || state.ending.contains(id);
}

// Waits until no end of the run `id` is being stored here.
async::Task<void> ends_stored(std::shared_ptr<internal::RuntimeState> state, std::string id) {
  while (state->ending.contains(id)) {
    if (!state->end_stored) state->end_stored = std::make_shared<async::Event>();
    const std::shared_ptr<async::Event> stored = state->end_stored;
    co_await stored->wait();
  }
}

// A record rebuilt from a stored checkpoint, with a context naming the run's caller.
std::shared_ptr<WorkflowInstance> record_from_checkpoint(const Value& stored) {
  auto record = std::make_shared<WorkflowInstance>(instance_from_state(stored));
  const internal::RunCaller caller = internal::caller_of(stored);
  record->context = std::make_shared<WorkflowContext>(WorkflowContext{
      .workflow_id = record->workflow_id,
      .workflow_name = record->workflow_name,
      .input = record->input,
      .user_id = caller.user_id,
      .session_id = caller.session_id,
      .tenant_id = caller.tenant_id,
  });
  return record;
}

// Runs a stored run's workflow again under its id, input and caller, from the outputs and visits
// its record holds, and from `frontier` (where it was cut off) when that is given, under `claim`,
// kept since it was taken.
async::Task<WorkflowResult> run_again(std::shared_ptr<internal::RuntimeState> state,
                                      std::shared_ptr<WorkflowInstance> record, Value frontier,
                                      std::shared_ptr<internal::KeptClaim> claim) {
  const internal::RunCaller caller = internal::caller_of(*record);
  WorkflowRequest request{.workflow_name = record->workflow_name,
                          .input = record->input,
                          .user_id = caller.user_id,
                          .session_id = caller.session_id,
                          .tenant_id = caller.tenant_id,
                          .metadata = Value{{"workflow_id", record->workflow_id}}};
  co_return co_await internal::execute_run(state, std::move(request),
                                           {.resume_from = record->output,
                                            .resume_visits = record->visits,
                                            .resume_frontier = std::move(frontier)},
                                           nullptr, std::move(claim));
}

// Keeps the claim `claimed` took on the run `id` from now on.
std::shared_ptr<internal::KeptClaim> keep_taken(std::shared_ptr<internal::RuntimeState> state,
                                                std::string id, const StoredCheckpoint& claimed) {
  return std::make_shared<internal::KeptClaim>(
      std::move(state), std::move(id),
      internal::RunClaimed{.checkpoint_id = claimed.checkpoint_id,
                           .at = internal::claimed_at(claimed.state)});
}

Value merged(const Value& stored, const Value& given) {
  Value input = stored.is_object() ? stored : Value::object();
  if (given.is_object()) {
    for (const auto& [key, value] : given.items()) input[key] = value;
  }
  return input;
}

// The checkpoint that claims the waiting run `record` for a resume with `input`, before it names
// its holder: the run as it starts again, RUNNING with `input` merged into its own, and with no
// place in the graph, since a resume continues from the stored outputs. A resumer that dies
// leaves it as the run's latest checkpoint, which `recover` continues as a resume would have,
// with that input.
Value resume_claim(WorkflowInstance record, const Value& input, double now) {
  const internal::RunCaller caller = internal::caller_of(record);
  record.context = std::make_shared<WorkflowContext>(WorkflowContext{
      .workflow_id = record.workflow_id,
      .workflow_name = record.workflow_name,
      .user_id = caller.user_id,
      .session_id = caller.session_id,
      .tenant_id = caller.tenant_id,
  });
  record.input = merged(record.input, input);
  record.status = WorkflowStatus::RUNNING;
  record.updated_at = now;
  return internal::checkpoint_of(record);
}

// A waiting run this runtime holds: the claim its record makes (before it names its holder), the
// run as it waits, and the id of the checkpoint saved last here for it (none when no save of it
// landed).
struct HeldWaiting {
  Value claim;
  Value waiting;
  std::optional<std::string> checkpoint_id;
};

// A resume's claim as its save answered it, with the state it was saved on top of (the waiting
// run), which a release puts back.
struct ClaimSave {
  std::optional<StoredCheckpoint> claimed;
  Value covered;
  // Set once the store answered the claim.
  bool answered = false;
  // Set when the resume was cancelled before the store answered: nothing runs the run.
  bool abandoned = false;
};

// Decides a resume's claim in the store. A run the store holds as waiting is claimed from that
// checkpoint. A run this runtime holds as waiting is claimed from its record while nothing was
// saved after its last checkpoint saved here: so is a run whose waiting end failed to be stored
// resumed here, though the store's latest checkpoint still says it runs. The claim's term counts
// from the decision, made once the store holds the run. Keeps in `save` the waiting state the
// claim covers.
CheckpointClaim resume_decision(std::optional<HeldWaiting> held, Value input,
                                std::shared_ptr<const internal::RunHolder> holder,
                                std::shared_ptr<ClaimSave> save) {
  return [held = std::move(held), input = std::move(input), holder = std::move(holder),
          save = std::move(save)](const StoredCheckpoint* latest) -> std::optional<Value> {
    const double now = internal::wall_seconds();
    if (held) {
      const std::optional<std::string> latest_id =
          latest ? std::optional<std::string>(latest->checkpoint_id) : std::nullopt;
      if (latest_id == held->checkpoint_id) {
        save->covered = held->waiting;
        Value claim = held->claim;
        internal::mark_held(claim, *holder, now);
        return claim;
      }
    }
    if (!latest) return std::nullopt;
    const std::shared_ptr<WorkflowInstance> stored = record_from_checkpoint(latest->state);
    if (stored->status != WorkflowStatus::WAITING) return std::nullopt;
    save->covered = latest->state;
    Value claim = resume_claim(*stored, input, now);
    internal::mark_held(claim, *holder, now);
    return claim;
  };
}

// Whether `latest` still is the checkpoint `claimed` saved: that one, or a copy of it whose claim's
// term a renewal moved (a store that keeps claims in the states renews by saving such a copy).
bool still_the_claim(const StoredCheckpoint& latest, const StoredCheckpoint& claimed) {
  if (latest.checkpoint_id == claimed.checkpoint_id) return true;
  Value renewed = latest.state;
  Value saved = claimed.state;
  const Value renewed_claim = internal::take_claim(renewed);
  const Value claim = internal::take_claim(saved);
  return claim.is_object() &&
         internal::claim_change(claim, renewed_claim) != internal::ClaimChange::holder &&
         renewed == saved;
}

// Releases the claim `save` made on the run `id` while it is still the run's latest checkpoint
// (no run of it saved anything since, here or elsewhere): puts the waiting state it covers back
// on top, so the run waits for the next resume as it did before. Answers the checkpoint saved.
async::Task<std::optional<StoredCheckpoint>> release_claim(
    std::shared_ptr<internal::RuntimeState> state, std::string id,
    std::shared_ptr<const ClaimSave> save) {
  co_return co_await state->checkpoints->claim_latest(
      std::move(id), [save](const StoredCheckpoint* latest) -> std::optional<Value> {
        if (!latest || !still_the_claim(*latest, *save->claimed)) return std::nullopt;
        return save->covered;
      });
}

// Saves a resume's claim (`decision`) into `save`. A resume cancelled before the store answered
// has gone: the claim, once it lands, is released at once, since nothing will run the run.
async::Task<void> save_claim(std::shared_ptr<internal::RuntimeState> state, std::string id,
                             CheckpointClaim decision, std::shared_ptr<ClaimSave> save) {
  try {
    save->claimed = co_await state->checkpoints->claim_latest(id, std::move(decision));
  } catch (...) {
    save->answered = true;
    throw;
  }
  save->answered = true;
  if (save->abandoned && save->claimed) co_await release_claim(state, id, save);
}

// Ends a resume cancelled while its claim was being saved. A claim the store has already
// answered is released here (the cancellation may reach the resume in the very turn the claim
// lands, after the task saving it has looked); one still under way is left to that task.
async::Task<void> abandon_claim(std::shared_ptr<internal::RuntimeState> state, std::string id,
                                std::shared_ptr<ClaimSave> save) {
  if (!save->answered) {
    save->abandoned = true;
    co_return;
  }
  if (!save->claimed) co_return;
  try {
    co_await async::shield(release_claim(state, std::move(id), save));
  } catch (const std::exception&) {
    // The claim stays; it names this runtime, which no longer runs the run: `recover` ends it.
  }
}

// Decides a recovery's claim: a run whose latest checkpoint says it was still going and that no
// other runtime may still be running (as its claim says) is claimed for `holder`, its state kept
// whole, from the moment of the decision, made once the store holds the run. Keeps in `ended` the
// latest state of a run no longer going.
CheckpointClaim recovery_decision(std::string id, std::shared_ptr<const internal::RunHolder> holder,
                                  std::shared_ptr<std::optional<Value>> ended) {
  return [id = std::move(id), holder = std::move(holder),
          ended = std::move(ended)](const StoredCheckpoint* latest) -> std::optional<Value> {
    const double now = internal::wall_seconds();
    if (latest == nullptr) return std::nullopt;
    if (!internal::still_going(latest->state)) {
      *ended = latest->state;
      return std::nullopt;
    }
    if (internal::held_elsewhere(latest->state, id, *holder, now)) return std::nullopt;
    Value claim = latest->state;
    internal::mark_held(claim, *holder, now);
    return claim;
  };
}

// Makes `rebuilt` the record of the run `id` here: it replaces what this runtime holds, in the
// same record, so whoever holds the record follows. Answers the record.
std::shared_ptr<WorkflowInstance> adopt(internal::RuntimeState& state, const std::string& id,
                                        std::shared_ptr<WorkflowInstance> rebuilt) {
  std::shared_ptr<WorkflowInstance>& slot = state.instances[id];
  if (slot) {
    *slot = std::move(*rebuilt);
  } else {
    slot = std::move(rebuilt);
  }
  return slot;
}

// Makes the run `id` here the one `saved` holds, as this runtime saved it.
std::shared_ptr<WorkflowInstance> adopt_saved(internal::RuntimeState& state, const std::string& id,
                                              const StoredCheckpoint& saved) {
  std::shared_ptr<WorkflowInstance> rebuilt = record_from_checkpoint(saved.state);
  rebuilt->checkpoint_id = saved.checkpoint_id;
  return adopt(state, id, std::move(rebuilt));
}

}  // namespace

async::Task<std::shared_ptr<WorkflowInstance>> WorkflowRuntime::start(std::string workflow_name,
                                                                      Value input) {
  std::shared_ptr<internal::RuntimeState> state = state_;
  const std::shared_ptr<WorkflowDefinition> definition =
      co_await state->registry->get(workflow_name);
  if (!definition) throw errors::WorkflowNotFoundError(workflow_name);
  const std::string id = host::uuid4();
  const double now = internal::wall_seconds();
  if (!input.is_object() || input.empty()) input = Value::object();
  auto record = std::make_shared<WorkflowInstance>(WorkflowInstance{
      .workflow_id = id,
      .workflow_name = workflow_name,
      .workflow_version = definition->version,
      .status = WorkflowStatus::QUEUED,
      .input = input,
      .created_at = now,
      .updated_at = now,
  });
  state->instances[id] = record;
  // Stored before the run begins, so that pause and cancel act on it from now on.
  auto control = std::make_shared<WorkflowControl>();
  state->controls[id] = control;
  WorkflowRequest request{.workflow_name = std::move(workflow_name),
                          .input = std::move(input),
                          .metadata = Value{{"workflow_id", id}}};
  state->tasks[id] = async::spawn(background_run(state, std::move(request), control, id));
  co_return record;
}

async::Task<void> WorkflowRuntime::pause(std::string workflow_id) {
  if (auto control = state_->controls.find(workflow_id); control != state_->controls.end()) {
    control->second->pause();
  }
  if (auto record = state_->instances.find(workflow_id); record != state_->instances.end()) {
    if (record->second->status == WorkflowStatus::RUNNING) {
      record->second->status = WorkflowStatus::PAUSED;
      record->second->updated_at = internal::wall_seconds();
    }
  }
  co_return;
}

async::Task<std::optional<WorkflowResult>> WorkflowRuntime::resume(std::string workflow_id,
                                                                   Value input) {
  std::shared_ptr<internal::RuntimeState> state = state_;
  if (auto control = state->controls.find(workflow_id); control != state->controls.end()) {
    control->second->resume();
    if (auto record = state->instances.find(workflow_id); record != state->instances.end()) {
      if (record->second->status == WorkflowStatus::PAUSED) {
        record->second->status = WorkflowStatus::RUNNING;
        record->second->updated_at = internal::wall_seconds();
      }
    }
    co_return std::nullopt;
  }
  // Two resumes (or recoveries) of one stored run would both run it: the later answers nothing.
  if (!state->resuming.insert(workflow_id).second) co_return std::nullopt;
  const ResumeClaim claim{.state = *state, .id = workflow_id};
  const internal::RunningHere running(*internal::holder_of(*state), workflow_id);
  // A run whose end is being stored says WAITING before the store does. Run on only once that
  // checkpoint is in: a store may land saves out of the order they began in, and the end's,
  // landing after the resumed run's, would leave the store saying "waiting" again.
  co_await ends_stored(state, workflow_id);

  std::optional<HeldWaiting> held;
  if (auto found = state->instances.find(workflow_id);
      found != state->instances.end() && found->second->status == WorkflowStatus::WAITING) {
    held = HeldWaiting{.claim = resume_claim(*found->second, input, internal::wall_seconds()),
                       .waiting = internal::checkpoint_of(*found->second),
                       .checkpoint_id = found->second->checkpoint_id};
  }
  // Another runtime on the store may be resuming the run too: the claim, a checkpoint saved on
  // top of the waiting one only while that is still the latest, lets one of them go on. It is
  // saved by a task of its own, which releases it should this resume be cancelled meanwhile.
  auto save = std::make_shared<ClaimSave>();
  std::exception_ptr cancelled;
  async::CancelMark mark;
  try {
    co_await async::shield(save_claim(
        state, workflow_id,
        resume_decision(std::move(held), std::move(input), internal::holder_of(*state), save),
        save));
  } catch (const async::CancelledError&) {
    // The store's own cancel leaves the resume as its other errors do, with nothing to abandon.
    if (!mark.caller_cancelled()) throw;
    cancelled = std::current_exception();
  }
  if (cancelled) {
    co_await abandon_claim(state, workflow_id, save);
    std::rethrow_exception(cancelled);
  }
  if (!save->claimed) {
    if (!state->instances.contains(workflow_id)) {
      const std::optional<Value> stored = co_await state->checkpoints->load_latest(workflow_id);
      if (stored) state->instances.try_emplace(workflow_id, record_from_checkpoint(*stored));
    }
    co_return std::nullopt;
  }
  // A run of the id begun here while the claim was being saved goes on alone, its record as it
  // runs it: the claim (which names this runtime too) is released, and the run waits as before.
  if (state->controls.contains(workflow_id)) {
    try {
      co_await async::shield(release_claim(state, workflow_id, save));
    } catch (const std::exception&) {
      // The claim stays under the live run, whose saves this runtime's claim admits.
    }
    throw internal::already_running(workflow_id);
  }
  // Kept from here until the run's end or the claim's release, whatever awaits on the way.
  const std::shared_ptr<internal::KeptClaim> kept = keep_taken(state, workflow_id, *save->claimed);
  const std::shared_ptr<WorkflowInstance> record = adopt_saved(*state, workflow_id, *save->claimed);
  std::optional<WorkflowResult> result;
  std::exception_ptr failure;
  try {
    result = co_await run_again(state, record, nullptr, kept);
  } catch (...) {
    failure = std::current_exception();
  }
  // A run that never began here (its definition is not registered here, a middleware turned it
  // away or answered for it, the resume was cancelled first) saved nothing after the claim, which
  // would leave it RUNNING for good: it is released, and waits for the next resume.
  if (record->checkpoint_id == save->claimed->checkpoint_id) {
    async::CancelMark releasing;
    try {
      const std::optional<StoredCheckpoint> back =
          co_await async::shield(release_claim(state, workflow_id, save));
      if (back) adopt_saved(*state, workflow_id, *back);
    } catch (const std::exception&) {
      // The run's own error is the news; a failed release leaves the claim, which `recover` ends.
      if (!failure) throw;
    } catch (const async::CancelledError&) {
      if (releasing.caller_cancelled() || !failure) throw;  // else the release's own failure
    }
  }
  if (failure) std::rethrow_exception(failure);
  co_return std::move(*result);
}

async::Task<std::optional<WorkflowResult>> WorkflowRuntime::recover(std::string workflow_id) {
  std::shared_ptr<internal::RuntimeState> state = state_;
  if (alive_here(*state, workflow_id)) co_return std::nullopt;
  if (!state->resuming.insert(workflow_id).second) co_return std::nullopt;
  const ResumeClaim claim{.state = *state, .id = workflow_id};

  const internal::RunningHere running(*internal::holder_of(*state), workflow_id);
  // Several runtimes may recover the run at once: the claim, saved only while the checkpoint it
  // was decided on is still the latest, lets one of them go on; the others find its claim.
  auto ended = std::make_shared<std::optional<Value>>();
  const std::optional<StoredCheckpoint> claimed = co_await state->checkpoints->claim_latest(
      workflow_id, recovery_decision(workflow_id, internal::holder_of(*state), ended));
  if (!claimed) {
    if (*ended) state->instances.try_emplace(workflow_id, record_from_checkpoint(**ended));
    co_return std::nullopt;
  }
  // A run begun here meanwhile goes on over the claim (its saves name this runtime too).
  if (alive_here(*state, workflow_id)) co_return std::nullopt;
  // Kept from here until the run's end, whatever awaits on the way.
  std::shared_ptr<internal::KeptClaim> kept = keep_taken(state, workflow_id, *claimed);
  // The store is the truth about a run cut off: it replaces what this runtime may hold (a run
  // here whose error left it).
  const Value* frontier = host::find_key(claimed->state, "frontier");
  co_return co_await run_again(state, adopt_saved(*state, workflow_id, *claimed),
                               frontier != nullptr ? *frontier : Value(), std::move(kept));
}

async::Task<void> WorkflowRuntime::cancel(std::string workflow_id) {
  if (auto control = state_->controls.find(workflow_id); control != state_->controls.end()) {
    control->second->cancel();
  }
  co_return;
}

async::Task<std::shared_ptr<WorkflowInstance>> WorkflowRuntime::get_status(
    std::string workflow_id) {
  auto record = state_->instances.find(workflow_id);
  co_return record == state_->instances.end() ? nullptr : record->second;
}

}  // namespace korvel::runtime::workflow
