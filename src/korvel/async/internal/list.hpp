// Intrusive doubly linked lists: waiter queues of the primitives, completion listeners of tasks and
// the loop's list of live tasks. A node lives inside its owner (often an awaiter in a coroutine
// frame), so queueing never allocates and a node unlinks itself when its owner goes away.
#pragma once

namespace korvel::async::internal {

// A list member; unlinks itself on destruction.
class ListNode {
 public:
  ListNode() = default;
  ListNode(const ListNode&) = delete;
  ListNode& operator=(const ListNode&) = delete;
  ~ListNode() { unlink(); }

  bool linked() const noexcept { return next_ != nullptr; }

  // Leaves whatever list holds this node; does nothing when it is in none.
  void unlink() noexcept {
    if (next_ == nullptr) return;
    prev_->next_ = next_;
    next_->prev_ = prev_;
    prev_ = next_ = nullptr;
  }

 private:
  template <class T>
  friend class IntrusiveList;
  ListNode* prev_ = nullptr;
  ListNode* next_ = nullptr;
};

// A FIFO list of `T` objects (T derives from ListNode); it never owns them.
template <class T>
class IntrusiveList {
 public:
  IntrusiveList() noexcept { head_.prev_ = head_.next_ = &head_; }
  IntrusiveList(const IntrusiveList&) = delete;
  IntrusiveList& operator=(const IntrusiveList&) = delete;
  ~IntrusiveList() {
    while (!empty()) head_.next_->unlink();
    head_.prev_ = head_.next_ = nullptr;
  }

  bool empty() const noexcept { return head_.next_ == &head_; }

  void push_back(T& item) noexcept {
    ListNode& node = item;
    node.prev_ = head_.prev_;
    node.next_ = &head_;
    head_.prev_->next_ = &node;
    head_.prev_ = &node;
  }

  // Unlinks and returns the first item, or nullptr when the list is empty.
  T* pop_front() noexcept {
    if (empty()) return nullptr;
    ListNode* node = head_.next_;
    node->unlink();
    return static_cast<T*>(node);
  }

  // Calls `visit(T&)` in order on the items at the back for which `newer(T&)` holds (the run of
  // them that ends with the last item): in a list kept in the order items came, those that came
  // after a mark. Costs their number plus one, however long the list; `visit` may unlink the item
  // it is given.
  template <class Newer, class Visit>
  void for_each_newer(Newer newer, Visit visit) {
    ListNode* first = &head_;
    while (first->prev_ != &head_ && newer(static_cast<T&>(*first->prev_))) first = first->prev_;
    for (ListNode* node = first; node != &head_;) {
      ListNode* next = node->next_;
      visit(static_cast<T&>(*node));
      node = next;
    }
  }

  // Calls `visit(T&)` on every item in order; `visit` may unlink the item it is given.
  template <class Visit>
  void for_each(Visit visit) {
    for (ListNode* node = head_.next_; node != &head_;) {
      ListNode* next = node->next_;
      visit(static_cast<T&>(*node));
      node = next;
    }
  }

 private:
  ListNode head_;
};

}  // namespace korvel::async::internal
