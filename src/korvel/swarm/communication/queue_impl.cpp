#include "korvel/swarm/communication/queue_impl.hpp"

namespace korvel::swarm::communication {

async::Task<void> InMemoryMessageQueue::enqueue(types::Message message) {
  queue_.push_back(std::move(message));
  co_return;
}

async::Task<std::optional<types::Message>> InMemoryMessageQueue::dequeue() {
  if (queue_.empty()) co_return std::nullopt;
  types::Message front = std::move(queue_.front());
  queue_.pop_front();
  co_return front;
}

async::Task<std::int64_t> InMemoryMessageQueue::size() {
  co_return static_cast<std::int64_t>(queue_.size());
}

}  // namespace korvel::swarm::communication
