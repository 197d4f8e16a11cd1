#include "korvel/async/event_loop.hpp"

#include <utility>

#include "korvel/async/internal/living_loops.hpp"
#include "korvel/async/internal/timer_queue.hpp"
#include "korvel/host/errors.hpp"

namespace korvel::async {

namespace {

thread_local EventLoop* running = nullptr;

}  // namespace

TimerHandle::TimerHandle(std::shared_ptr<internal::TimerEntry> entry) noexcept
    : entry_(std::move(entry)) {}

void TimerHandle::cancel() noexcept {
  if (!entry_ || entry_->cancelled) return;
  entry_->cancelled = true;
  Callback released = std::move(entry_->callback);
  if (entry_->queue != nullptr) entry_->queue->note_cancelled();
}

bool TimerHandle::cancelled() const noexcept { return entry_ && entry_->cancelled; }

double TimerHandle::when() const noexcept { return entry_ ? entry_->when : 0.0; }

EventLoop::EventLoop() : serial_(internal::enlist_loop(*this)) {}

EventLoop::~EventLoop() {
  end_life();
  destroy_services();
}

void EventLoop::end_life() noexcept {
  if (std::exchange(ended_life_, true)) return;
  internal::retire_loop(serial_);
}

void EventLoop::destroy_services() noexcept {
  // One at a time from the back: a service's destructor may still look another one up.
  while (!services_.empty()) {
    ServiceSlot slot = std::move(services_.back());
    services_.pop_back();
  }
}

EventLoop& current_loop() {
  if (running == nullptr) {
    throw RuntimeError(
        "no running event loop: start one with korvel::async::run() or "
        "DefaultEventLoop::run_until_complete()");
  }
  return *running;
}

namespace internal {

EventLoop* running_loop() noexcept { return running; }

RunningLoopScope::RunningLoopScope(EventLoop& loop, bool exclusive) : previous_(running) {
  if (exclusive && previous_ != nullptr) {
    throw RuntimeError("cannot start an event loop while another one is running on this thread");
  }
  running = &loop;
}

RunningLoopScope::~RunningLoopScope() { running = previous_; }

}  // namespace internal

}  // namespace korvel::async
