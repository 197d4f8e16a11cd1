#include "korvel/async/internal/landing_state.hpp"

#include "korvel/async/landing.hpp"
#include "korvel/host/errors.hpp"

namespace korvel::async::internal {

namespace {

TaskState& running_writer() {
  TaskState* task = current_task();
  if (task == nullptr) throw RuntimeError("a landing's write must be awaited inside a task");
  return *task;
}

}  // namespace

LandingWrite::LandingWrite(LandingState& landing) : writer_(running_writer()) {
  landing.add(*this);
  if (landing.given_up()) bound_from_now();
}

LandingWrite::~LandingWrite() { bound_.cancel(); }

void LandingWrite::bound_from_now() {
  if (bounded_) return;
  bounded_ = true;
  // This write outlives the timer, cancelled when it ends, so the timer may name it plainly.
  bound_ = writer_.loop().call_later(LANDING_WRITE_BOUND_MS, [this] { cut(); });
}

void LandingWrite::cut() {
  if (writer_.cancel()) cut_ = writer_.last_cancel_request();
}

void LandingWrite::landed() noexcept {
  bound_.cancel();
  if (cut_) writer_.uncancel(*cut_);
}

LandingState::~LandingState() {
  // Only a step that is still running keeps the listener linked; its landing must not stay under
  // way after this state is gone.
  if (linked()) loop_->close_landing(number_);
}

void LandingState::take() {
  if (taken_) throw RuntimeError("a Landing carries one step; make a new one per step");
  taken_ = true;
}

void LandingState::carry(TaskState& step) {
  loop_ = &step.loop();
  number_ = loop_->open_landing(*this);
  step.mark_landing(number_);
  step.add_listener(*this);
}

void LandingState::give_up() {
  if (given_up_) return;
  given_up_ = true;
  writes_.for_each([](LandingWrite& write) { write.bound_from_now(); });
}

void LandingState::task_done(TaskState&) { loop_->close_landing(number_); }

}  // namespace korvel::async::internal
