// The state of one `Landing` (landing.hpp): whether its caller gave up, the writes under way and
// their bounds, and the landing's number on its loop while its step runs. Loop-thread only.
#pragma once

#include <cstdint>
#include <optional>

#include "korvel/async/event_loop.hpp"
#include "korvel/async/internal/list.hpp"
#include "korvel/async/internal/task_state.hpp"

namespace korvel::async::internal {

class LandingState;

// One write of a landing, for as long as it is under way: once the landing's caller gave up, a
// timer cancels the task awaiting the write when its bound has passed. Lives in the frame that
// awaits the write, on that task.
class LandingWrite final : public ListNode {
 public:
  // Raises RuntimeError outside a task.
  explicit LandingWrite(LandingState& landing);
  ~LandingWrite();
  LandingWrite(const LandingWrite&) = delete;
  LandingWrite& operator=(const LandingWrite&) = delete;

  // Starts the write's bound now, unless it has one already.
  void bound_from_now();
  // The write answered. A cut that reached the task only after the answer (the bound passed as
  // the answer was on its way) is withdrawn, so it cannot fall on the step's next write.
  void landed() noexcept;

 private:
  void cut();

  TaskState& writer_;
  bool bounded_ = false;
  TimerHandle bound_;
  std::optional<CancelRequest> cut_;
};

class LandingState final : public CompletionListener {
 public:
  LandingState() = default;
  LandingState(const LandingState&) = delete;
  LandingState& operator=(const LandingState&) = delete;
  ~LandingState();

  // Takes this landing for one step, before the step is spawned. Raises RuntimeError when the
  // landing already had one.
  void take();
  // Makes `step` (spawned, not yet started) this landing's step: it and the tasks it spawns
  // belong to the landing, which the loop counts as under way until the step ends.
  void carry(TaskState& step);
  // The caller stopped waiting for the step: every write under way, and every later one, has its
  // bound from the later of its start and now.
  void give_up();
  bool given_up() const noexcept { return given_up_; }
  void add(LandingWrite& write) noexcept { writes_.push_back(write); }

  void task_done(TaskState& step) override;

 private:
  EventLoop* loop_ = nullptr;
  std::uint64_t number_ = 0;
  bool taken_ = false;
  bool given_up_ = false;
  IntrusiveList<LandingWrite> writes_;
};

}  // namespace korvel::async::internal
