// The state of one `Landing` (landing.hpp): its step's task while it runs, the loop time by which
// the step must end once it was given up, and the timer that cuts the step then. Loop-thread only.
#pragma once

#include <limits>

#include "korvel/async/event_loop.hpp"
#include "korvel/async/internal/handle_wait.hpp"
#include "korvel/async/internal/task_state.hpp"
#include "korvel/async/task.hpp"

namespace korvel::async::internal {

class LandingState final : public CompletionListener {
 public:
  // `bound_ms`: how long the step's rest may go on once its caller gave up.
  explicit LandingState(double bound_ms) noexcept : bound_ms_(bound_ms) {}
  LandingState(const LandingState&) = delete;
  LandingState& operator=(const LandingState&) = delete;
  ~LandingState();

  // Takes this landing for one step, before the step is spawned. Raises RuntimeError when the
  // landing already had one.
  void take();
  // Makes `step` (spawned, not yet started) this landing's step.
  void carry(TaskState& step);
  // The loop's shutdown gave the landing up: its step is cancelled once the landing's bound has
  // passed from now, unless it ended before.
  void give_up();
  // Its caller, `caller` (null outside a task), gave up: as give_up, but never later than the
  // deadline of the landing whose step `caller` is, when it is one (the landing runs within that
  // one's step, and ends within its bound).
  void give_up_under(const TaskState* caller);
  // The loop time by which the step is cut; infinity until the landing is given up.
  double deadline() const noexcept { return deadline_; }

  void task_done(TaskState& step) override;

 private:
  // The step is cancelled at loop time `deadline` (at once when that has passed), unless it ends
  // before or an earlier give-up set an earlier one.
  void give_up_by(double deadline);

  double bound_ms_;
  TaskState* step_ = nullptr;  // while it runs
  bool taken_ = false;
  double deadline_ = std::numeric_limits<double>::infinity();
  TimerHandle bound_;
};

// Awaits the end of `step`, the step of `landing`, which its caller gave up, whatever
// cancellations reach the awaiting task meanwhile; they stay live on it. A further cancel of a
// caller that is itself another landing's step gives `landing` up again under that caller, so the
// outer landing's bound, once passed, cuts it too.
Task<void> outlast(TaskState& step, LandingState& landing);

}  // namespace korvel::async::internal
