#include "korvel/events/handlers.hpp"

#include <gtest/gtest.h>

#include "korvel/async/run.hpp"
#include "korvel/events/emitter.hpp"
#include "korvel/logging/capture.hpp"

namespace korvel::events {
namespace {

TEST(LoggingHandler, LogsEachEventAtInfoUnderItsName) {
  logging::LogCapture capture;
  const logging::Logger logger("korvel");
  EventEmitter bus;
  auto first = create_logging_handler(logger);
  auto second = create_logging_handler(logger);
  EXPECT_NE(first, second);
  bus.on("lifecycle.running", first);
  bus.on("lifecycle.running", second);
  bus.on("", first);
  async::run(bus.emit("lifecycle.running", Value{{"old", "ready"}, {"new", "running"}}));
  bus.off("lifecycle.running", first);
  async::run(bus.emit("lifecycle.running", Value::object()));
  async::run(bus.emit("", Value::object()));

  const auto events = capture.events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0], (logging::CapturedEvent{
                           .logger_name = "korvel",
                           .level = logging::Level::INFO,
                           .event = "event_lifecycle.running",
                           .fields = {{"event_name", "lifecycle.running"},
                                      {"event_data", {{"old", "ready"}, {"new", "running"}}}}}));
  EXPECT_EQ(events[1], events[0]);
  EXPECT_EQ(events[2].fields["event_data"], Value::object());
  EXPECT_EQ(events[3].event, "event_");
}

}  // namespace
}  // namespace korvel::events
