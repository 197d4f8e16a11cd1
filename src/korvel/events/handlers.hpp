// A ready-made event handler that logs every event it receives.
//
// Each event becomes one info call on the logger: the event name "event_" + the event's name,
// with the fields "event_name" and "event_data" (the event's data map). Register it under the
// names to be logged; each `create_logging_handler` call makes a distinct handler object.
//
//   bus.on("lifecycle.running", create_logging_handler(logging::Logger("korvel")));
#pragma once

#include "korvel/events/base.hpp"
#include "korvel/logging/base.hpp"

namespace korvel::events {

class LoggingHandler final : public EventHandler {
 public:
  explicit LoggingHandler(logging::Logger logger) : logger_(std::move(logger)) {}

  // Logs `event` and completes at once; what the logger raises reaches the emitter.
  async::Task<void> handle(Event& event) override;

 private:
  logging::Logger logger_;
};

// A new LoggingHandler for `logger`.
EventHandlerPtr create_logging_handler(logging::Logger logger);

}  // namespace korvel::events
