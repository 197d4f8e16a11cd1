// `Landing`: writes that belong together, carried to their end before the call returns.
//
// Some writes must land together or not at all: a question and its answer, a chunk and its vector,
// a record and the snapshot of the version it replaces. `run(step)` runs such a step shielded from
// its caller's cancellation and returns only once the step has ended. A caller that gives up while
// the step runs (cancelled, timed out, the loop shutting down) waits for that end and then raises
// its CancelledError (a time-out scope or `wait_for` around it turns it into its TimeoutError as
// usual): when the caller's await returns, nothing of the step is still running, and what the
// caller does next comes after it.
//
// Once the caller gave up, the rest of the step has the landing's bound of loop time as a whole,
// counted from the give-up: `LANDING_BOUND_MS` (two writes' worth), or, for a landing made with
// `Landing::of_writes(n)`, n * `LANDING_WRITE_BOUND_MS`. Every await of the step counts against
// the bound, reads and locks as well as writes; when it passes, the step is cancelled where it
// awaits and the call raises once the step has unwound. So a caller's cancel or time-out that
// reaches it during a landing takes effect at most the landing's bound late, and the loop's
// shutdown waits for a landing at most its grace for shielded work (LoopOptions::shutdown_grace_ms)
// plus that bound: the shutdown's rounds give a landing up by cancelling its caller, and the
// grace's end gives up one whose caller they never cancel (a cleanup that handled its cancel and
// records) instead of cutting its step. A step whose writes are few and fixed in number, whatever
// the size of the data, so lands whole when its store answers each within
// `LANDING_WRITE_BOUND_MS`; a group of records is best one batch write.
//
// A caller that gave up before it begins a landing (one that, handling the cancel of its own
// caller, lands what it must: the counts of what landed before the cut) says so with
// `run(step, mark)`, `mark` being the CancelMark it took where its own call began: when the mark
// reads its caller's cancel, the landing begins given up, its bound counted from its start.
// Nothing else begins a landing given up: a cancel the task handled before the mark, or one that a
// part it awaited swallowed, is no give-up of this call.
//
// A landing begun within another's step is a landing of its own, shielded from what lies between
// the two (a `wait_for`, a time-out scope): a give-up there gives up the inner landing alone, with
// its own bound, and no inner landing runs on past the outer one's bound.
//
// What the step spawns (a `gather`'s children too) is shielded work like any other (shield.hpp),
// not part of the landing: the shutdown cuts it when its grace ends, though the landing's bound
// may run on past that. Only what the step awaits itself lands whole as above; writes that belong
// together are not spawned.
//
//   async::Task<void> save_turn(std::shared_ptr<Notes> notes) {
//     co_await notes->put("question");
//     co_await notes->put("answer");
//   }
//
//   async::Landing landing;
//   co_await landing.run(save_turn(notes));
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/cancelling.hpp"
#include "korvel/async/handle.hpp"
#include "korvel/async/internal/landing_state.hpp"
#include "korvel/async/shield.hpp"
#include "korvel/async/task.hpp"
#include "korvel/host/errors.hpp"

namespace korvel::async {

// How long a landing may take per write once its caller gave up, in loop milliseconds: long enough
// for a store that answers to land the write beside the others, short enough that a store which
// never answers holds up its caller, and the loop's end, for a bounded while.
inline constexpr double LANDING_WRITE_BOUND_MS = 5000.0;

// The bound of a landing's rest once its caller gave up, in loop milliseconds: two writes' worth.
// A landing whose step makes more writes, a fixed few, says how many (`Landing::of_writes`).
inline constexpr double LANDING_BOUND_MS = 2 * LANDING_WRITE_BOUND_MS;

// A handle to one landing; copies refer to the same one. Loop-thread only.
class Landing {
 public:
  Landing() : state_(std::make_shared<internal::LandingState>(LANDING_BOUND_MS)) {}

  // A landing whose step makes `writes` writes, a fixed number whatever the size of the data: its
  // bound is `writes` * LANDING_WRITE_BOUND_MS. ValueError unless `writes` is at least 1.
  static Landing of_writes(int writes) {
    if (writes < 1) throw ValueError("a landing makes at least one write");
    return Landing(writes * LANDING_WRITE_BOUND_MS);
  }

  // Runs `step` as this landing's step (see above) and returns its value, or raises what it
  // raises; once the caller gave up, CancelledError when the step has ended. A landing carries
  // one step: RuntimeError for a second.
  template <class T>
  Task<T> run(Task<T> step) const {
    return land(std::move(step), std::nullopt);
  }

  // As run(step), for a caller that may have given up before the landing begins: the landing
  // begins given up when `since`, a mark the caller took where its own call began, reads its
  // caller's cancel. The step then has the landing's bound from now, and the call returns the
  // step's outcome; the caller raises its cancel itself.
  template <class T>
  Task<T> run(Task<T> step, CancelMark since) const {
    return land(std::move(step), since);
  }

  // Awaits `work`, one write of this landing's step. The landing's bound covers every await of the
  // step alike; this names the awaits that write, for steps that mark them.
  template <class T>
  static Task<T> write(Task<T> work) {
    return work;
  }

 private:
  explicit Landing(double bound_ms) : state_(std::make_shared<internal::LandingState>(bound_ms)) {}

  template <class T>
  Task<T> land(Task<T> step, std::optional<CancelMark> since) const {
    std::shared_ptr<internal::LandingState> state = state_;
    state->take();
    const internal::TaskState* caller = internal::current_task();
    TaskHandle<T> work = spawn(carried(std::move(step), state));
    internal::TaskState& task = internal::HandleAccess::state(work);
    task.mark_shielded();
    state->carry(task);
    if (since && since->caller_cancelled()) state->give_up_under(caller);
    std::exception_ptr gave_up;
    try {
      co_return co_await shield(work);
    } catch (const CancelledError&) {
      // The step's own CancelledError (its bound passed) is its outcome.
      if (task.done()) throw;
      gave_up = std::current_exception();
    }
    state->give_up_under(caller);
    co_await internal::outlast(task, *state);
    std::rethrow_exception(gave_up);
  }

  // The step, keeping the landing's state for as long as the step's task lives.
  template <class T>
  static Task<T> carried(Task<T> step, std::shared_ptr<internal::LandingState> state) {
    (void)state;
    co_return co_await std::move(step);
  }

  std::shared_ptr<internal::LandingState> state_;
};

}  // namespace korvel::async
