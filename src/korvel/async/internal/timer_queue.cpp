#include "korvel/async/internal/timer_queue.hpp"

#include <algorithm>

#include "korvel/async/internal/frame_pool.hpp"

namespace korvel::async::internal {

namespace {

// Entries (with their reference counts) come from the frame pool: a time-out arms one on every
// guarded call, and the pool hands back the block the last one freed.
template <class T>
struct PooledAllocator {
  using value_type = T;
  PooledAllocator() noexcept = default;
  template <class U>
  PooledAllocator(const PooledAllocator<U>&) noexcept {}  // NOLINT(google-explicit-constructor)
  T* allocate(std::size_t count) { return static_cast<T*>(allocate_frame(count * sizeof(T))); }
  void deallocate(T* block, std::size_t count) noexcept { free_frame(block, count * sizeof(T)); }
  friend bool operator==(const PooledAllocator&, const PooledAllocator&) noexcept { return true; }
};

// std heap functions build a max-heap; "greater" puts the earliest deadline on top.
bool later(const std::shared_ptr<TimerEntry>& a, const std::shared_ptr<TimerEntry>& b) {
  if (a->when != b->when) return a->when > b->when;
  return a->sequence > b->sequence;
}

constexpr std::size_t kCompactAbove = 64;

}  // namespace

TimerQueue::~TimerQueue() {
  for (auto& entry : heap_) entry->queue = nullptr;
}

std::shared_ptr<TimerEntry> TimerQueue::add(double when, Callback callback) {
  auto entry = std::allocate_shared<TimerEntry>(PooledAllocator<TimerEntry>());
  entry->when = when;
  entry->sequence = next_sequence_++;
  entry->callback = std::move(callback);
  entry->queue = this;
  heap_.push_back(entry);
  std::push_heap(heap_.begin(), heap_.end(), later);
  return entry;
}

std::optional<double> TimerQueue::next_deadline() {
  drop_cancelled_top();
  if (heap_.empty()) return std::nullopt;
  return heap_.front()->when;
}

void TimerQueue::pop_due(double now, std::vector<std::shared_ptr<TimerEntry>>& due) {
  for (drop_cancelled_top(); !heap_.empty() && heap_.front()->when <= now; drop_cancelled_top()) {
    due.push_back(pop_top());
  }
}

void TimerQueue::note_cancelled() noexcept {
  ++cancelled_;
  // Cancelled entries at the end of the array leave at once (dropping the last element keeps the
  // heap in order): nested time-outs are set outermost first and cancelled innermost first, so
  // they mostly leave this way instead of piling up until the next compaction.
  while (!heap_.empty() && heap_.back()->cancelled) {
    heap_.back()->queue = nullptr;
    heap_.pop_back();
    --cancelled_;
  }
  if (cancelled_ > kCompactAbove && cancelled_ * 2 > heap_.size()) compact();
}

void TimerQueue::drop_cancelled_top() {
  while (!heap_.empty() && heap_.front()->cancelled) {
    pop_top();
    --cancelled_;
  }
}

std::shared_ptr<TimerEntry> TimerQueue::pop_top() {
  std::pop_heap(heap_.begin(), heap_.end(), later);
  std::shared_ptr<TimerEntry> top = std::move(heap_.back());
  heap_.pop_back();
  top->queue = nullptr;
  return top;
}

void TimerQueue::compact() noexcept {
  std::erase_if(heap_, [](const std::shared_ptr<TimerEntry>& entry) {
    if (!entry->cancelled) return false;
    entry->queue = nullptr;
    return true;
  });
  std::make_heap(heap_.begin(), heap_.end(), later);
  cancelled_ = 0;
}

}  // namespace korvel::async::internal
