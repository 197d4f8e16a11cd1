// `MessageQueue`: a queue of swarm messages offered to host code; the communication runtime
// keeps its own mailboxes and never uses one.
//
//   co_await queue.enqueue(message);
//   std::optional<types::Message> next = co_await queue.dequeue();   // empty when none is held
#pragma once

#include <cstdint>
#include <optional>

#include "korvel/async/task.hpp"
#include "korvel/swarm/types/models.hpp"

namespace korvel::swarm::communication {

class MessageQueue {
 public:
  virtual ~MessageQueue() = default;

  virtual async::Task<void> enqueue(types::Message message) = 0;
  // The next message, or nothing at once when the queue is empty (it never waits for one).
  virtual async::Task<std::optional<types::Message>> dequeue() = 0;
  virtual async::Task<std::int64_t> size() = 0;
};

}  // namespace korvel::swarm::communication
