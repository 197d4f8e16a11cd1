// The stack of a walk over a `Value` (copy, `==`, the writers): one entry per open list or map
// on the way down, so it holds as many entries as the value is deep, never one per item. The
// first `kInline` entries sit in the stack object itself, on the caller's stack; only a value
// nested deeper than that moves them to the heap.
#pragma once

#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>

namespace korvel::host::internal {

template <class Entry>
class WalkStack {
  static_assert(std::is_trivially_copyable_v<Entry> && std::is_trivially_destructible_v<Entry>,
                "entries are moved with memcpy and never ended");

 public:
  // Deeper than most values nest, and small enough for any caller's stack.
  static constexpr std::size_t kInline = 32;

  WalkStack() noexcept = default;
  WalkStack(const WalkStack&) = delete;
  WalkStack& operator=(const WalkStack&) = delete;
  ~WalkStack() {
    if (entries_ != inline_) ::operator delete(entries_);
  }

  bool empty() const noexcept { return size_ == 0; }
  std::size_t size() const noexcept { return size_; }
  Entry& top() noexcept { return entries_[size_ - 1]; }
  void pop() noexcept { --size_; }

  // Raises std::bad_alloc when the heap is needed and has no room.
  void push(const Entry& entry) {
    if (size_ == capacity_)
      move_to(static_cast<Entry*>(::operator new(2 * capacity_ * sizeof(Entry))));
    entries_[size_++] = entry;
  }

  // False, with nothing pushed, when the heap is needed and has no room.
  bool try_push(const Entry& entry) noexcept {
    if (size_ == capacity_) {
      void* room = ::operator new(2 * capacity_ * sizeof(Entry), std::nothrow);
      if (room == nullptr) return false;
      move_to(static_cast<Entry*>(room));
    }
    entries_[size_++] = entry;
    return true;
  }

 private:
  // Moves the entries to `room`, which holds twice the present capacity.
  void move_to(Entry* room) noexcept {
    std::memcpy(static_cast<void*>(room), entries_, size_ * sizeof(Entry));
    if (entries_ != inline_) ::operator delete(entries_);
    entries_ = room;
    capacity_ *= 2;
  }

  Entry inline_[kInline];
  Entry* entries_ = inline_;
  std::size_t size_ = 0;
  std::size_t capacity_ = kInline;
};

}  // namespace korvel::host::internal
