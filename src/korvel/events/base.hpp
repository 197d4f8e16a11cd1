// Events of the in-process bus and the shape of their handlers.
//
// An `Event` is a name, a data map and the UTC time it was built at (ISO-8601 text). A handler is
// a shared object whose `handle` returns a `Task<void>`; `make_handler` turns a plain function
// (returning nothing) or a coroutine function (returning `Task<void>`) into one. A handler's
// identity is the object: removal matches the very pointer that was registered.
//
//   auto audit = make_handler([](Event& event) { event.data["seen"] = true; });
//   auto slow = make_handler(&on_lifecycle);   // async::Task<void> on_lifecycle(Event&)
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/describe/class.hpp>

#include "korvel/async/task.hpp"
#include "korvel/host/record.hpp"
#include "korvel/host/timestamp.hpp"
#include "korvel/host/value.hpp"

namespace korvel::events {

struct Event {
  std::string name{};
  Value data = Value::object();
  // When the event was built: "YYYY-MM-DDTHH:MM:SS[.ffffff]+00:00".
  std::string timestamp = host::now_utc().isoformat();
};
BOOST_DESCRIBE_STRUCT(Event, (), (name, data, timestamp))
KORVEL_RECORD_EQUALITY(Event)

// A handler of events. `handle` receives the one Event of a delivery by reference; every
// handler of that delivery sees the changes the earlier ones made to it.
class EventHandler {
 public:
  virtual ~EventHandler() = default;
  virtual async::Task<void> handle(Event& event) = 0;
};

using EventHandlerPtr = std::shared_ptr<EventHandler>;

namespace internal {

class FunctionHandler final : public EventHandler {
 public:
  explicit FunctionHandler(std::function<async::Task<void>(Event&)> function)
      : function_(std::move(function)) {}
  async::Task<void> handle(Event& event) override { return function_(event); }

 private:
  std::function<async::Task<void>(Event&)> function_;
};

class PlainFunctionHandler final : public EventHandler {
 public:
  explicit PlainFunctionHandler(std::function<void(Event&)> function)
      : function_(std::move(function)) {}
  async::Task<void> handle(Event& event) override;

 private:
  std::function<void(Event&)> function_;
};

}  // namespace internal

// A new handler object around `function`, which takes `Event&` and returns either nothing or a
// `Task<void>` (a coroutine function; mind the capture rules for coroutine lambdas).
template <class Function>
EventHandlerPtr make_handler(Function function) {
  using Result = std::invoke_result_t<Function&, Event&>;
  if constexpr (std::is_same_v<Result, async::Task<void>>) {
    return std::make_shared<internal::FunctionHandler>(std::move(function));
  } else {
    static_assert(std::is_void_v<Result>, "an event handler returns nothing or Task<void>");
    return std::make_shared<internal::PlainFunctionHandler>(std::move(function));
  }
}

}  // namespace korvel::events
