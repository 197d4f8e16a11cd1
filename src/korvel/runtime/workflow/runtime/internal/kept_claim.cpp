#include "korvel/runtime/workflow/runtime/internal/kept_claim.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/cancelling.hpp"
#include "korvel/async/event_loop.hpp"
#include "korvel/async/lock.hpp"
#include "korvel/async/shield.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/async/wait_for.hpp"
#include "korvel/runtime/workflow/errors.hpp"
#include "korvel/runtime/workflow/runtime/internal/run_claim.hpp"
#include "korvel/runtime/workflow/runtime/internal/runtime_state.hpp"

namespace korvel::runtime::workflow::internal {

// The saves of one run: the checkpoint the run saved last (or the claim it was resumed or
// recovered under), and when the term of the run's claim began as stored (a save's, a claim's or
// a renewal's `at`), from which the next renewal is due. Saves of the run in flight together (a
// renewal beside a node's save) never turn each other away: each names this runtime.
struct RunSaves {
  std::shared_ptr<RuntimeState> state;
  std::string id;
  double lease_seconds = 0;
  std::optional<std::string> last;
  double claimed_at = 0;
  // Set while the run's last save is of its end: the store holds no claim of the run until a
  // save of the run going on (a middleware running the request again) takes it once more.
  bool released = false;
  // Held by a renewal before a call into the host's code, so that the nodes of a batch renew one
  // after another, each just before it starts.
  async::Lock renewals;
  // The renewal in flight (or the last one), and the loop time it began at: every renewal joins
  // the one in flight, so a store that answers slowly never has more than one to answer.
  async::TaskHandle<void> renewal;
  double renewal_began_ms = 0;
};

namespace {

// The least time between two renewals of a run's claim: the keeper's quickest look, and how long
// after the claim's term began a renewal is due before a call into the host's code (or at a
// node's save). Code that computes on the loop's thread leaves the keeper no turn, so the term
// such code runs under is the one the run's last renewal left: a renewal this long after the term
// began gives it a whole new term, and the code has all but this sliver of the lease. The calls
// of a quick chain come sooner and write nothing.
double renewal_step(double lease_seconds) { return lease_seconds / 48; }

bool due(const RunSaves& saves) {
  return saves.last && !saves.released &&
         wall_seconds() - saves.claimed_at >= renewal_step(saves.lease_seconds);
}

// Renews the run's claim in the store while it still names this runtime: the store writes the
// claim alone (a store keeping claims in the states saves a copy of the latest one). Should
// another runtime have taken the run over, the run's next save says so. Holds the run's saves
// weakly: the renewal may outlive them.
async::Task<void> renew_held(std::shared_ptr<RuntimeState> state, std::weak_ptr<RunSaves> saves,
                             std::string id) {
  const std::shared_ptr<const RunHolder> holder = holder_of(*state);
  const std::optional<double> at = co_await state->checkpoints->renew_claim(
      std::move(id), holder->runtime, holder->lease_seconds);
  const std::shared_ptr<RunSaves> kept = saves.lock();
  // A save that renewed meanwhile may have given a later term, which the store kept.
  if (at && kept) kept->claimed_at = std::max(kept->claimed_at, *at);
}

// Awaits the renewal in flight, or one begun now, until a lease after it began: TimeoutError
// once that passes, the renewal's own error when it fails, CancelledError on the caller's cancel
// (the renewal runs on).
async::Task<void> renew_once(std::shared_ptr<RunSaves> saves) {
  const async::EventLoop& loop = async::current_loop();
  if (!saves->renewal.valid() || saves->renewal.done()) {
    saves->renewal = async::spawn(renew_held(saves->state, saves, saves->id));
    saves->renewal_began_ms = loop.time();
  }
  const async::TaskHandle<void> renewal = saves->renewal;
  const double left_ms = saves->renewal_began_ms + saves->lease_seconds * 1000.0 - loop.time();
  co_await async::wait_for(async::shield(renewal), left_ms);
}

// Renews the claim before a call into the host's code when a renewal is due: calls that compute
// on the loop's thread one after another (the nodes of a batch, a node's reducers and routers, a
// stream's consumer) give neither the keeper nor a save a turn between them, so each must start
// under a term renewed just before it. Other calls may have computed while the renewal was
// awaited: a term by then a third old, when the keeper would renew it, is renewed once more. A
// store that renews nothing, fails or answers too slowly ends the look; the run's next save tells
// what it means.
async::Task<void> renew_when_due(std::shared_ptr<RunSaves> saves) {
  // Calls that found the renewal due together renew in turn: one that waited for another's
  // renewal (and the calls that computed meanwhile) looks again under the term it left.
  const async::LockGuard renewing = co_await saves->renewals.scoped();
  for (int renewal = 0; renewal < 2 && due(*saves); ++renewal) {
    const double renewed_from = saves->claimed_at;
    const async::CancelMark mark;
    try {
      co_await renew_once(saves);
    } catch (const std::exception&) {
      co_return;
    } catch (const async::CancelledError&) {
      if (mark.caller_cancelled()) throw;
      co_return;  // the store's own cancel: a failed renewal like any other
    }
    if (saves->claimed_at == renewed_from ||
        wall_seconds() - saves->claimed_at < saves->lease_seconds / 3) {
      co_return;
    }
  }
}

// Keeps the run's claim from lapsing while the run goes on: renews it once a third of its term
// has passed since the term began as stored, whenever the store holds it.
async::Task<void> keep_claim(std::shared_ptr<RunSaves> saves) {
  const double third = saves->lease_seconds / 3;
  for (;;) {
    if (!saves->last || saves->released) {
      // Nothing saved or claimed yet, or released: the store holds no claim of the run to renew.
      co_await async::sleep(third * 1000.0);
      continue;
    }
    // Not sooner than a renewal step between two looks, so that a wall clock standing still
    // beside the loop's does not turn this into a spin.
    const double left = saves->claimed_at + third - wall_seconds();
    if (left > 0) {
      co_await async::sleep(std::clamp(left, renewal_step(saves->lease_seconds), third) * 1000.0);
      continue;
    }
    const double renewed_from = saves->claimed_at;
    const async::CancelMark mark;
    try {
      co_await renew_once(saves);
    } catch (const std::exception&) {
      // A store that fails or answers slowly now may answer the next renewal; the run's own
      // saves report it.
    } catch (const async::CancelledError&) {
      if (mark.caller_cancelled()) throw;  // the run stops keeping its claim
    }
    if (saves->claimed_at == renewed_from) co_await async::sleep(third * 1000.0);
  }
}

// Saves `checkpoint` as the next checkpoint of the run while the run still holds the store: the
// latest checkpoint is the one the run saved last, or one this runtime claimed (a save of the run
// that landed after its caller stopped waiting for it) or, before the run's first save, no claim
// another runtime may still keep. A checkpoint of the run still `going` names this runtime as
// its holder.
async::Task<std::string> save_held(std::shared_ptr<RunSaves> saves, Value checkpoint, bool going) {
  const std::shared_ptr<RuntimeState>& state = saves->state;
  const double now = wall_seconds();
  const std::shared_ptr<const RunHolder> holder = holder_of(*state);
  // The run's first save claims it from now, and a later one renews the term when due; other
  // saves carry the claim's term as it stands, which the store then leaves as it is.
  const bool renews =
      going && (!saves->last || now - saves->claimed_at >= renewal_step(holder->lease_seconds));
  if (going) mark_held(checkpoint, *holder, renews ? now : saves->claimed_at);
  CheckpointGuard admit = [last = saves->last, id = saves->id, holder,
                           now](const StoredCheckpoint* latest) {
    // The run's own last save is still the latest one: its id tells, without reading its claim.
    if (latest == nullptr || (last && latest->checkpoint_id == *last)) return true;
    if (claimed_by(latest->state, *holder)) return true;
    return !last &&
           !(still_going(latest->state) && held_elsewhere(latest->state, id, *holder, now));
  };
  std::optional<std::string> saved =
      co_await state->checkpoints->save_guarded(saves->id, std::move(checkpoint), std::move(admit));
  if (!saved) {
    throw errors::WorkflowError("workflow run '" + saves->id +
                                "' is being continued by another runtime");
  }
  saves->last = *saved;
  // A renewal that landed meanwhile may have given a later term, which the store kept.
  if (renews) saves->claimed_at = std::max(saves->claimed_at, now);
  saves->released = !going;
  co_return std::move(*saved);
}

}  // namespace

KeptClaim::KeptClaim(std::shared_ptr<RuntimeState> state, std::string id,
                     std::optional<RunClaimed> taken)
    : saves_(std::make_shared<RunSaves>()) {
  saves_->lease_seconds = holder_of(*state)->lease_seconds;
  saves_->state = std::move(state);
  saves_->id = std::move(id);
  saves_->claimed_at = wall_seconds();
  if (taken) {
    saves_->last = std::move(taken->checkpoint_id);
    saves_->claimed_at = taken->at;
  }
  keeper_ = async::spawn(keep_claim(saves_));
}

KeptClaim::~KeptClaim() { keeper_.cancel(); }

async::Task<void> KeptClaim::renewal() const {
  if (!due(*saves_)) return {};
  return renew_when_due(saves_);
}

async::Task<std::string> KeptClaim::save(Value checkpoint, bool going) const {
  return save_held(saves_, std::move(checkpoint), going);
}

}  // namespace korvel::runtime::workflow::internal
