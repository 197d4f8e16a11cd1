// The state of one `Landing` (landing.hpp): its step's task while it runs, whether its caller
// gave up, and the timer that cuts the step once the landing's bound has passed. Loop-thread only.
#pragma once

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
  double bound_ms() const noexcept { return bound_ms_; }
  // The loop's shutdown gave the landing up: as give_up_by, the landing's bound from now.
  void give_up();
  // The caller gave up: the step is cancelled at loop time `deadline` (at once when that has
  // passed), unless it ended before; only the first give-up sets it.
  void give_up_by(double deadline);

  void task_done(TaskState& step) override;

 private:
  double bound_ms_;
  TaskState* step_ = nullptr;  // while it runs
  bool taken_ = false;
  bool given_up_ = false;
  TimerHandle bound_;
};

// Awaits the end of `step` (a landing's, which the caller no longer waits for), whatever
// cancellations reach the awaiting task meanwhile; they stay live on it.
Task<void> outlast(TaskState& step);

}  // namespace korvel::async::internal
