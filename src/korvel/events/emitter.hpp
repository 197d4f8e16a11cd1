// The in-process event bus.
//
// `emit` calls the handlers registered under exactly that name (case-sensitive), one after
// another on the calling task, in registration order, awaiting each before the next. All of them
// receive the same Event; data that is not a map arrives as {"value": data}. A handler that
// raises ends the delivery: later handlers are not called, no once-registration is removed, and
// the error reaches the caller of `emit`. Registrations added under the name during a delivery
// are delivered in it too; a registration removed by `off` during a delivery is still called in
// it when the walk has not passed it yet, and in no later one. Once-registrations are removed
// after a delivery that completes, each by its own registration, so removals made meanwhile by
// `off` or by a nested `emit` can never take out a different one. Not thread-safe: use it on the
// loop thread.
//
//   EventEmitter bus;
//   auto handler = make_handler([](Event& e) { std::cout << e.name << "\n"; });
//   bus.on("lifecycle.running", handler);
//   co_await bus.emit("lifecycle.running", Value{{"old", "ready"}, {"new", "running"}});
//   bus.off("lifecycle.running", handler);
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/events/base.hpp"
#include "korvel/host/text_hash.hpp"

namespace korvel::events {

class EventEmitter {
 public:
  // Appends `handler` under `event`; the same handler may be registered any number of times,
  // and each registration is delivered. Raises TypeError for a null handler, here and in
  // `once` and `on_filter`.
  void on(const std::string& event, EventHandlerPtr handler);
  // As `on`, but the registration is removed after the first delivery that completes.
  void once(const std::string& event, EventHandlerPtr handler);
  // Removes every registration of that very handler object under `event`; an unknown name or
  // handler is no error.
  void off(const std::string& event, const EventHandlerPtr& handler);
  // Appends a registration that calls `handler` only for events for which `filter_fn` holds;
  // the filter runs at every delivery. The wrapper is not handed out, so it cannot be removed.
  void on_filter(const std::string& event, std::function<bool(const Event&)> filter_fn,
                 EventHandlerPtr handler);

  // Delivers `event` with `data` (a map as it is, anything else as {"value": data}).
  async::Task<void> emit(std::string event, Value data = nullptr);
  // Delivers a copy of `data` with "__partition_key" set to `partition_key` (in its old place
  // when present, else last); data that is not a map becomes {"value": data,
  // "__partition_key": partition_key}.
  async::Task<void> emit_partitioned(std::string event, std::string partition_key,
                                     Value data = nullptr);

 private:
  struct Registration {
    EventHandlerPtr handler{};
    bool once = false;
    std::uint64_t id = 0;
  };
  using Registrations = std::vector<Registration>;

  void add(const std::string& event, EventHandlerPtr handler, bool once);

  // A name's list is shared with the deliveries walking it; `off` and the removal of
  // once-registrations install a new list instead of changing one a walk may be on.
  host::TextHashMap<std::shared_ptr<Registrations>> handlers_;
  std::uint64_t next_id_ = 1;
};

}  // namespace korvel::events
