// `InMemoryMessageQueue`: an unbounded first-in first-out `MessageQueue`. Messages are stored as
// given (not copied from a shared object, stamped or checked) and leave in arrival order.
//
//   InMemoryMessageQueue queue;
//   co_await queue.enqueue(types::Message{.sender_id = "a"});
//   auto first = co_await queue.dequeue();   // the message from "a"
//   co_await queue.size();                   // 0
#pragma once

#include <deque>

#include "korvel/swarm/communication/queue.hpp"

namespace korvel::swarm::communication {

class InMemoryMessageQueue : public MessageQueue {
 public:
  async::Task<void> enqueue(types::Message message) override;
  async::Task<std::optional<types::Message>> dequeue() override;
  async::Task<std::int64_t> size() override;

 private:
  std::deque<types::Message> queue_;
};

}  // namespace korvel::swarm::communication
