// `Queue<T>`: a FIFO queue between tasks of one loop, bounded or not.
//
//   korvel::async::Queue<Chunk> chunks(16);  // put waits while 16 items are queued
//   co_await chunks.put(std::move(chunk));   // producer
//   Chunk next = co_await chunks.get();      // consumer
//
// Waiting getters and putters are served in FIFO order, and items pass straight from putter to
// getter, so a waiter cancelled while it waits leaves the queue as if it had never waited: no item
// is lost or duplicated. Loop-thread only (the thread that first uses it; the dev build checks, and
// that the queue outlives its waiters).
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string_view>
#include <utility>

#include "korvel/async/internal/list.hpp"
#include "korvel/async/internal/misuse_check.hpp"
#include "korvel/async/internal/wait_node.hpp"
#include "korvel/async/task.hpp"
#include "korvel/host/errors.hpp"

namespace korvel::async {

// Raised by put_nowait on a full queue.
class QueueFull : public host::Exception {
 public:
  using Exception::Exception;
  std::string_view class_name() const noexcept override { return "QueueFull"; }
};

// Raised by get_nowait on an empty queue.
class QueueEmpty : public host::Exception {
 public:
  using Exception::Exception;
  std::string_view class_name() const noexcept override { return "QueueEmpty"; }
};

namespace internal {

// A queued getter (receives an item) or putter (offers one).
template <class T>
class ItemWait final : public QueuedWait {
 public:
  explicit ItemWait(IntrusiveList<QueuedWait>& queue) noexcept : QueuedWait(queue) {}
  ItemWait(IntrusiveList<QueuedWait>& queue, T offered)
      : QueuedWait(queue), item(std::move(offered)) {}

  std::optional<T> item;
};

}  // namespace internal

template <class T>
class Queue {
 public:
  // Holds at most `maxsize` items; 0 means no bound.
  explicit Queue(std::size_t maxsize = 0) noexcept : maxsize_(maxsize) {}
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;
  ~Queue() {
    internal::check_no_waiters(getters_, "Queue");
    internal::check_no_waiters(putters_, "Queue");
  }

  // Appends `item`, waiting while the queue is full. Raises CancelledError when cancelled while
  // waiting (the item is then not queued). The queue must outlive the returned task.
  Task<void> put(T item);
  // Removes and returns the first item, waiting while the queue is empty. Raises CancelledError
  // when cancelled while waiting (no item is then taken).
  Task<T> get();
  // Appends `item` now; raises QueueFull when the queue is full.
  void put_nowait(T item);
  // Removes and returns the first item now; raises QueueEmpty when there is none.
  T get_nowait();

  std::size_t qsize() const noexcept { return items_.size(); }
  std::size_t maxsize() const noexcept { return maxsize_; }
  bool empty() const noexcept { return items_.empty(); }
  bool full() const noexcept { return maxsize_ > 0 && items_.size() >= maxsize_; }

 private:
  using ItemWait = internal::ItemWait<T>;

  // Hands `item` to the first waiting getter or appends it; false (item untouched) when full.
  bool try_put(T& item);
  // Takes the first item and refills from the first waiting putter.
  std::optional<T> try_get();

  std::deque<T> items_;
  internal::IntrusiveList<internal::QueuedWait> getters_;
  internal::IntrusiveList<internal::QueuedWait> putters_;
  std::size_t maxsize_;
  internal::ThreadAffinity affinity_;
};

template <class T>
Task<void> Queue<T>::put(T item) {
  if (try_put(item)) co_return;
  ItemWait wait(putters_, std::move(item));
  co_await wait;
}

template <class T>
Task<T> Queue<T>::get() {
  if (std::optional<T> item = try_get()) co_return std::move(*item);
  ItemWait wait(getters_);
  co_await wait;
  co_return std::move(*wait.item);
}

template <class T>
void Queue<T>::put_nowait(T item) {
  if (!try_put(item)) throw QueueFull("put_nowait: the queue is full");
}

template <class T>
T Queue<T>::get_nowait() {
  std::optional<T> item = try_get();
  if (!item) throw QueueEmpty("get_nowait: the queue is empty");
  return std::move(*item);
}

template <class T>
bool Queue<T>::try_put(T& item) {
  affinity_.check("Queue");
  if (auto* getter = static_cast<ItemWait*>(getters_.pop_front())) {
    getter->item.emplace(std::move(item));
    getter->complete();
    return true;
  }
  if (full()) return false;
  items_.push_back(std::move(item));
  return true;
}

template <class T>
std::optional<T> Queue<T>::try_get() {
  affinity_.check("Queue");
  if (items_.empty()) return std::nullopt;
  std::optional<T> item(std::move(items_.front()));
  items_.pop_front();
  if (auto* putter = static_cast<ItemWait*>(putters_.pop_front())) {
    items_.push_back(std::move(*putter->item));
    putter->complete();
  }
  return item;
}

}  // namespace korvel::async
