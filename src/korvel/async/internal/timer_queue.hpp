// The loop's timers: a binary heap ordered by deadline, then by creation.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "korvel/async/callback.hpp"

namespace korvel::async::internal {

class TimerQueue;

struct TimerEntry {
  double when = 0;
  std::uint64_t sequence = 0;
  Callback callback;
  bool cancelled = false;
  TimerQueue* queue = nullptr;  // set while the entry sits in the heap
};

// Loop-thread only. Cancelled entries are dropped lazily (at once when they end the heap's
// array), and all at once when they make up most of the heap, so cancelling many long time-outs
// does not grow memory.
class TimerQueue {
 public:
  TimerQueue() = default;
  TimerQueue(const TimerQueue&) = delete;
  TimerQueue& operator=(const TimerQueue&) = delete;
  ~TimerQueue();

  std::shared_ptr<TimerEntry> add(double when, Callback callback);
  // The earliest deadline of a live timer.
  std::optional<double> next_deadline();
  // Removes the live timers due at `now`, earliest first, and appends them to `due`.
  void pop_due(double now, std::vector<std::shared_ptr<TimerEntry>>& due);
  // Called by an entry of this queue when it is cancelled.
  void note_cancelled() noexcept;

 private:
  void drop_cancelled_top();
  // Removes the earliest entry from the heap and returns it, no longer of this queue.
  std::shared_ptr<TimerEntry> pop_top();
  void compact() noexcept;

  std::vector<std::shared_ptr<TimerEntry>> heap_;
  std::uint64_t next_sequence_ = 0;
  std::size_t cancelled_ = 0;
};

}  // namespace korvel::async::internal
