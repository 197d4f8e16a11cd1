#include "korvel/async/internal/landing_state.hpp"

#include <algorithm>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/landing.hpp"
#include "korvel/host/errors.hpp"

namespace korvel::async::internal {

namespace {

// Waits for a task's end without taking its outcome: a failure of the step that nobody awaits
// any more is reported as unobserved when the task goes.
class EndOf final : public HandleWait {
 public:
  explicit EndOf(TaskState& step) noexcept : HandleWait(step, true) {}
  void await_resume() const { throw_if_cancelled(); }
};

}  // namespace

LandingState::~LandingState() {
  bound_.cancel();
  // The step keeps this state until its task has ended; only a task that never ended (its loop
  // destroyed it unfinished) still names it.
  if (step_ != nullptr) step_->mark_landing(nullptr);
}

void LandingState::take() {
  if (taken_) throw RuntimeError("a Landing carries one step; make a new one per step");
  taken_ = true;
}

void LandingState::carry(TaskState& step) {
  step_ = &step;
  step.mark_landing(this);
  step.add_listener(*this);
}

void LandingState::give_up() {
  if (step_ != nullptr) give_up_by(step_->loop().time() + bound_ms_);
}

void LandingState::give_up_under(const TaskState* caller) {
  if (step_ == nullptr) return;
  double deadline = step_->loop().time() + bound_ms_;
  if (caller != nullptr && caller->landing() != nullptr) {
    deadline = std::min(deadline, caller->landing()->deadline());
  }
  give_up_by(deadline);
}

void LandingState::give_up_by(double deadline) {
  if (step_ == nullptr || deadline >= deadline_) return;
  deadline_ = deadline;
  bound_.cancel();
  // The step's task outlives the timer, which its end cancels, so the timer may name it plainly.
  const double delay = std::max(0.0, deadline - step_->loop().time());
  bound_ = step_->loop().call_later(delay, [step = step_] { step->cancel(); });
}

void LandingState::task_done(TaskState& step) {
  step.mark_landing(nullptr);
  step_ = nullptr;
  bound_.cancel();
}

Task<void> outlast(TaskState& step, LandingState& landing) {
  while (!step.done()) {
    try {
      co_await EndOf(step);
    } catch (const CancelledError&) {
      // The caller's further cancels: it raises its first once the step has ended. They stretch
      // nothing, but an outer landing's bound that passed cuts this one too.
      landing.give_up_under(current_task());
    }
  }
}

}  // namespace korvel::async::internal
