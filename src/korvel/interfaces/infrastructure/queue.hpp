// The contract of a message queue service.
//
//   std::string id = co_await queue.enqueue("jobs", Value{{"task", "reindex"}});
//   Value message = co_await queue.dequeue("jobs");    // timeout 0; null when none
//   co_await queue.ack("jobs", id);
#pragma once

#include <string>

#include "korvel/async/task.hpp"
#include "korvel/host/value.hpp"

namespace korvel::interfaces::infrastructure {

class QueueProvider {
 public:
  virtual ~QueueProvider() = default;

  // Appends `message` to `queue`; answers an identifier of the message.
  virtual async::Task<std::string> enqueue(std::string queue, host::Value message) = 0;
  // The next message of `queue`, waiting up to `timeout`; null when none came.
  virtual async::Task<host::Value> dequeue(std::string queue, double timeout = 0) = 0;
  // Acknowledges the message `message_id` of `queue`.
  virtual async::Task<void> ack(std::string queue, std::string message_id) = 0;
};

}  // namespace korvel::interfaces::infrastructure
