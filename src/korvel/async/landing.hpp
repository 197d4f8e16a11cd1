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
// `Landing::of_writes(n)`, n * `LANDING_WRITE_BOUND_MS`. A caller that already gave up when it
// begins a landing (one that, handling its cancel, lands what it must) begins it given up, and the
// landings of one give-up share the bound of the first: each ends by that bound after the give-up,
// not after its own start. A landing begun within another's step is part of that one: its step
// runs inline, under the outer bound. Every await of the step counts against the bound, reads and
// locks as well as writes; when it passes, the step is cancelled where it awaits and the call
// raises once the step has unwound. So a caller's cancel or time-out that reaches it during a
// landing takes effect at most the landing's bound late, and the loop's shutdown waits for a
// landing at most its grace for shielded work (LoopOptions::shutdown_grace_ms) plus that bound:
// the shutdown's rounds give a landing up by cancelling its caller, and the grace's end gives up
// one whose caller they never cancel (a cleanup that handled its cancel and records) instead of
// cutting its step. A step whose writes are few and fixed in number, whatever the size of the
// data, so lands whole when its store answers each within `LANDING_WRITE_BOUND_MS`; a group of
// records is best one batch write.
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
#include <utility>

#include "korvel/async/cancelled_error.hpp"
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
    std::shared_ptr<internal::LandingState> state = state_;
    state->take();
    internal::TaskState* caller = internal::current_task();
    // A landing within another's step is part of that one, under its bound.
    if (caller != nullptr && caller->landing() != nullptr) co_return co_await std::move(step);
    TaskHandle<T> work = spawn(carried(std::move(step), state));
    internal::TaskState& task = internal::HandleAccess::state(work);
    task.mark_shielded();
    state->carry(task);
    // A caller that gave up already (handling its cancel, it lands what it must) begins given up.
    if (caller != nullptr && caller->gave_up()) {
      state->give_up_by(caller->landing_deadline(state->bound_ms()));
    }
    std::exception_ptr gave_up;
    try {
      co_return co_await shield(work);
    } catch (const CancelledError&) {
      // The step's own CancelledError (its bound passed) is its outcome.
      if (task.done()) throw;
      gave_up = std::current_exception();
    }
    state->give_up_by(caller->landing_deadline(state->bound_ms()));
    co_await internal::outlast(task);
    std::rethrow_exception(gave_up);
  }

  // Awaits `work`, one write of this landing's step. The landing's bound covers every await of the
  // step alike; this names the awaits that write, for steps that mark them.
  template <class T>
  static Task<T> write(Task<T> work) {
    return work;
  }

 private:
  explicit Landing(double bound_ms) : state_(std::make_shared<internal::LandingState>(bound_ms)) {}

  // The step, keeping the landing's state for as long as the step's task lives.
  template <class T>
  static Task<T> carried(Task<T> step, std::shared_ptr<internal::LandingState> state) {
    (void)state;
    co_return co_await std::move(step);
  }

  std::shared_ptr<internal::LandingState> state_;
};

}  // namespace korvel::async
