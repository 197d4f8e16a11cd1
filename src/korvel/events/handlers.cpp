#include "korvel/events/handlers.hpp"

#include <memory>

namespace korvel::events {

async::Task<void> LoggingHandler::handle(Event& event) {
  logger_.info("event_" + event.name, {{"event_name", event.name}, {"event_data", event.data}});
  co_return;
}

EventHandlerPtr create_logging_handler(logging::Logger logger) {
  return std::make_shared<LoggingHandler>(std::move(logger));
}

}  // namespace korvel::events
