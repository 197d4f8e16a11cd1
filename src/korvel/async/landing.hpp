// `Landing`: writes that belong together, carried to their end when the caller gives up.
//
// Some writes must land together or not at all: a question and its answer, a chunk and its vector,
// a record and the snapshot of the version it replaces. `run(step)` runs such a step shielded from
// its caller: a caller that gives up (cancelled, timed out, the loop shutting down) gets
// CancelledError at once while the step goes on. From then on each write the step awaits through
// `write(...)` has `LANDING_WRITE_BOUND_MS` of loop time of its own, counted from the later of its
// start and the give-up; a write still under way then is cancelled, and the step ends there with
// CancelledError, so a part that never answers strands nothing for good. While the caller waits,
// no write has a bound.
//
// The loop's shutdown cuts a landing by these bounds only, whatever its grace for other shielded
// work (LoopOptions::shutdown_grace_ms): a step whose writes each land within their bound lands
// whole however the loop ends. A landing whose caller the shutdown never cancels (a cleanup that
// handled its cancel and records) is given up when that grace ends, so its writes are bounded too.
// What the step and its writes spawn belongs to the landing while the step runs; what it leaves
// running when it ends is shielded work like any other.
//
// The step owns what it touches: it takes by value (shared_ptr) every store and lock it uses, since
// its caller may be gone long before it ends.
//
//   async::Task<void> save_turn(std::shared_ptr<Notes> notes, async::Landing landing) {
//     co_await landing.write(notes->put("question"));
//     co_await landing.write(notes->put("answer"));
//   }
//
//   async::Landing landing;
//   co_await landing.run(save_turn(notes, landing));
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/handle.hpp"
#include "korvel/async/internal/landing_state.hpp"
#include "korvel/async/shield.hpp"
#include "korvel/async/task.hpp"

namespace korvel::async {

// How long a write of a landing may go on once its caller gave up, in loop milliseconds: long
// enough for a store that answers to land the write beside the others, short enough that a write
// which never answers holds up nothing for good.
inline constexpr double LANDING_WRITE_BOUND_MS = 5000.0;

// A handle to one landing; copies (handed to its step) refer to the same one. Loop-thread only.
class Landing {
 public:
  Landing() : state_(std::make_shared<internal::LandingState>()) {}

  // Runs `step` as this landing's step (see above) and returns its value, or raises what it
  // raises; CancelledError at once when the caller is cancelled meanwhile. A landing carries one
  // step: RuntimeError for a second.
  template <class T>
  Task<T> run(Task<T> step) const {
    std::shared_ptr<internal::LandingState> state = state_;
    state->take();
    TaskHandle<T> work = spawn(carried(std::move(step), state));
    internal::TaskState& task = internal::HandleAccess::state(work);
    task.mark_shielded();
    state->carry(task);
    try {
      co_return co_await shield(std::move(work));
    } catch (const CancelledError&) {
      state->give_up();
      throw;
    }
  }

  // Awaits `work` as one write of this landing's step (awaited from the step, or from a task it
  // spawns): once the caller gave up, the awaiting task is cancelled when the write's bound has
  // passed.
  template <class T>
  Task<T> write(Task<T> work) const {
    std::shared_ptr<internal::LandingState> state = state_;
    internal::LandingWrite under_way(*state);
    if constexpr (std::is_void_v<T>) {
      co_await std::move(work);
      under_way.landed();
    } else {
      T value = co_await std::move(work);
      under_way.landed();
      co_return value;
    }
  }

 private:
  // The step, keeping the landing's state for as long as the step's task lives.
  template <class T>
  static Task<T> carried(Task<T> step, std::shared_ptr<internal::LandingState> state) {
    (void)state;
    co_return co_await std::move(step);
  }

  std::shared_ptr<internal::LandingState> state_;
};

}  // namespace korvel::async
