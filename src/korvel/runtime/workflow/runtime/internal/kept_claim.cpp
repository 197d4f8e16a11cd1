#include "korvel/runtime/workflow/runtime/internal/kept_claim.hpp"

#include <algorithm>
#include <exception>
#include <limits>
#include <utility>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/cancelling.hpp"
#include "korvel/async/event_loop.hpp"
#include "korvel/async/lock.hpp"
#include "korvel/async/shield.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/async/timeout_scope.hpp"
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
  // Set once a renewal or a save found that another runtime continues the run.
  bool lost = false;
  // Held by a renewal before a call into the host's code, so that the nodes of a batch renew one
  // after another, each just before it starts.
  async::Lock renewals;
  // The renewal in flight (or the last one), and the loop time and the wall clock it began at:
  // every renewal joins the one in flight until it counts as failed, so a store that answers
  // slowly is asked once per keeper's period at most.
  async::TaskHandle<void> renewal;
  double renewal_began_ms = 0;
  double renewal_began_at = 0;
};

namespace {

// How long after the claim's term began the keeper renews it: a third of the lease, so that a
// renewal the store fails or answers late still has two thirds of the term to land in.
double keeper_period(double lease_seconds) { return lease_seconds / 3; }

// The least time between two looks of the keeper, and how long after the term began a node's save
// renews it: the saves of a quick chain come sooner and write no more than their checkpoints.
double renewal_step(double lease_seconds) { return lease_seconds / 48; }

// Whether a renewal is in flight that may still land in time: one the store has not answered a
// keeper's period of loop time after it began counts as failed, like one the store refused, so
// that the next due renewal starts afresh with a third of the term left to land in. Its late
// answer still only moves the term forward.
bool renewing(const RunSaves& saves) {
  return saves.renewal.valid() && !saves.renewal.done() &&
         async::current_loop().time() - saves.renewal_began_ms <
             keeper_period(saves.lease_seconds) * 1000.0;
}

// Whether the keeper may not have kept the claim's term: the term is older than the keeper's
// period, and so is the beginning of a renewal still in flight (the store gives its term from when
// it decides, no sooner). As long as the loop turns, the keeper keeps the term; only code holding
// the loop's thread past the period, a renewal that failed or one in flight longer than that keeps
// it from it. A term that came back already old is due again: the calls that follow may hold the
// loop's thread, giving the keeper no turn before it lapses.
bool due(const RunSaves& saves) {
  if (!saves.last || saves.released) return false;
  const double since =
      renewing(saves) ? std::max(saves.claimed_at, saves.renewal_began_at) : saves.claimed_at;
  return wall_seconds() - since >= keeper_period(saves.lease_seconds);
}

errors::WorkflowError continued_elsewhere(const std::string& id) {
  return errors::WorkflowError("workflow run '" + id + "' is being continued by another runtime");
}

// Whether `latest`, the run's latest checkpoint in the store, still lets the run that saved
// `last` last (nothing: no save yet) go on as `holder`: none at all, the run's own last save (its
// id tells, without reading its claim), or one claimed by `holder` (a save of the run that landed
// after its caller stopped waiting for it).
bool still_held(const StoredCheckpoint* latest, const std::optional<std::string>& last,
                const RunHolder& holder) {
  return latest == nullptr || (last && latest->checkpoint_id == *last) ||
         claimed_by(latest->state, holder);
}

// Whether the run `id`, which saved `last` last, is continued by another runtime: its latest
// checkpoint is neither its own nor claimed by `holder`. Reads, saving nothing.
async::Task<bool> taken_over(std::shared_ptr<RuntimeState> state, std::string id,
                             std::optional<std::string> last,
                             std::shared_ptr<const RunHolder> holder) {
  auto taken = std::make_shared<bool>(false);
  co_await state->checkpoints->claim_latest(
      std::move(id),
      [taken, last = std::move(last),
       holder](const StoredCheckpoint* latest) -> std::optional<Value> {
        *taken = !still_held(latest, last, *holder);
        return std::nullopt;
      });
  co_return *taken;
}

// Renews the run's claim in the store while it still names this runtime: the store writes the
// claim alone (a store keeping claims in the states saves a copy of the latest one). A store that
// renews nothing may hold the run for another runtime: one look at the latest checkpoint tells,
// and marks the run lost. Holds the run's saves weakly: the renewal may outlive them.
async::Task<void> renew_held(std::shared_ptr<RuntimeState> state, std::weak_ptr<RunSaves> saves,
                             std::string id) {
  const std::shared_ptr<const RunHolder> holder = holder_of(*state);
  const std::optional<double> at =
      co_await state->checkpoints->renew_claim(id, holder->runtime, holder->lease_seconds);
  std::optional<std::string> last;
  {
    const std::shared_ptr<RunSaves> kept = saves.lock();
    if (!kept) co_return;
    if (kept->released) co_return;
    // A save that renewed meanwhile may have given a later term, which the store kept.
    if (at) {
      kept->claimed_at = std::max(kept->claimed_at, *at);
      co_return;
    }
    last = kept->last;
  }
  const bool taken = co_await taken_over(state, std::move(id), std::move(last), holder);
  const std::shared_ptr<RunSaves> kept = saves.lock();
  if (taken && kept && !kept->released) kept->lost = true;
}

// Renews as `renew_held` does, giving the store a lease to answer. A renewal still unanswered by
// then began once the term was due, so that term has ended, and the renewals asked since stand
// for it: its call is given up, and a store that never answers holds a lease of renewals at most.
async::Task<void> renew_within_lease(std::shared_ptr<RuntimeState> state,
                                     std::weak_ptr<RunSaves> saves, std::string id,
                                     double lease_seconds) {
  async::TimeoutScope limit(lease_seconds * 1000.0);
  try {
    co_await limit.run(renew_held(std::move(state), std::move(saves), std::move(id)));
  } catch (const TimeoutError&) {
    if (!limit.expired()) throw;
  }
}

// Awaits the renewal in flight, or one begun now, until it counts as failed (a keeper's period
// after it began) or `until_ms` (loop time), whichever comes first: TimeoutError once that passes,
// the renewal's own error when it fails, CancelledError on the caller's cancel (the renewal runs
// on).
async::Task<void> renew_once(std::shared_ptr<RunSaves> saves, double until_ms) {
  const async::EventLoop& loop = async::current_loop();
  if (!renewing(*saves)) {
    saves->renewal =
        async::spawn(renew_within_lease(saves->state, saves, saves->id, saves->lease_seconds));
    saves->renewal_began_ms = loop.time();
    saves->renewal_began_at = wall_seconds();
  }
  const async::TaskHandle<void> renewal = saves->renewal;
  const double left_ms =
      std::min(saves->renewal_began_ms + keeper_period(saves->lease_seconds) * 1000.0, until_ms) -
      loop.time();
  co_await async::wait_for(async::shield(renewal), left_ms);
}

// Renews the claim before a call into the host's code when a renewal is due: calls that compute
// on the loop's thread one after another (the nodes of a batch, a node's reducers and routers, a
// stream's consumer) give the keeper no turn between them, so one that starts past the keeper's
// period renews first, and the calls behind it wait for it. One renewal at most, with no second
// round for a term the store answers already old, and a lease of waiting at most (behind another
// call's renewal included): a store that renews nothing, fails or answers too slowly ends the
// look, and the run's next save tells what it means. Raises WorkflowError when the renewal found
// the run continued by another runtime.
async::Task<void> renew_when_due(std::shared_ptr<RunSaves> saves) {
  const double lease_ms = saves->lease_seconds * 1000.0;
  const double until_ms = async::current_loop().time() + lease_ms;
  const async::CancelMark mark;
  try {
    // Calls that found the renewal due together renew in turn: one that waited for another's
    // renewal looks again under the term it left.
    const async::LockGuard renewing_now =
        co_await async::wait_for(saves->renewals.scoped(), lease_ms);
    if (due(*saves)) co_await renew_once(saves, until_ms);
  } catch (const std::exception&) {
    // Timed out, or the store failed: the run goes on under the term it has.
  } catch (const async::CancelledError&) {
    if (mark.caller_cancelled()) throw;
    // else the store's own cancel: a failed renewal like any other
  }
  if (saves->lost) throw continued_elsewhere(saves->id);
}

// Keeps the run's claim from lapsing while the run goes on: renews it once the keeper's period
// has passed since the term began as stored, whenever the store holds it, until the run is found
// continued by another runtime.
async::Task<void> keep_claim(std::shared_ptr<RunSaves> saves) {
  const double period = keeper_period(saves->lease_seconds);
  while (!saves->lost) {
    if (!saves->last || saves->released) {
      // Nothing saved or claimed yet, or released: the store holds no claim of the run to renew.
      co_await async::sleep(period * 1000.0);
      continue;
    }
    // Not sooner than a renewal step between two looks, so that a wall clock standing still
    // beside the loop's does not turn this into a spin.
    const double left = saves->claimed_at + period - wall_seconds();
    if (left > 0) {
      co_await async::sleep(std::clamp(left, renewal_step(saves->lease_seconds), period) * 1000.0);
      continue;
    }
    const double renewed_from = saves->claimed_at;
    const async::CancelMark mark;
    try {
      co_await renew_once(saves, std::numeric_limits<double>::infinity());
    } catch (const std::exception&) {
      // A store that fails or answers slowly now may answer the next renewal; the run's own
      // saves report it.
    } catch (const async::CancelledError&) {
      if (mark.caller_cancelled()) throw;  // the run stops keeping its claim
    }
    if (saves->claimed_at != renewed_from || saves->lost) continue;
    // A renewal that failed is tried again a period later; one still unanswered after the time a
    // renewal may take counts as failed, and the next look, a step later, renews afresh.
    const bool unanswered = saves->renewal.valid() && !saves->renewal.done();
    co_await async::sleep((unanswered ? renewal_step(saves->lease_seconds) : period) * 1000.0);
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
    if (still_held(latest, last, *holder)) return true;
    return !last &&
           !(still_going(latest->state) && held_elsewhere(latest->state, id, *holder, now));
  };
  std::optional<std::string> saved =
      co_await state->checkpoints->save_guarded(saves->id, std::move(checkpoint), std::move(admit));
  if (!saved) {
    saves->lost = true;
    throw continued_elsewhere(saves->id);
  }
  saves->last = *saved;
  saves->lost = false;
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

async::Task<void> KeptClaim::check() const {
  if (saves_->lost) throw continued_elsewhere(saves_->id);
  // A call that finds another call renewing waits behind it: that call starts first, under the
  // term its renewal gave.
  if (!due(*saves_) && !saves_->renewals.locked()) return {};
  return renew_when_due(saves_);
}

async::Task<std::string> KeptClaim::save(Value checkpoint, bool going) const {
  return save_held(saves_, std::move(checkpoint), going);
}

}  // namespace korvel::runtime::workflow::internal
