#include "korvel/events/emitter.hpp"

#include <algorithm>
#include <utility>

#include "korvel/host/errors.hpp"

namespace korvel::events {

namespace {

// The wrapper behind `on_filter`.
class FilteredHandler final : public EventHandler {
 public:
  FilteredHandler(std::function<bool(const Event&)> filter, EventHandlerPtr handler)
      : filter_(std::move(filter)), handler_(std::move(handler)) {}

  async::Task<void> handle(Event& event) override {
    if (filter_(event)) co_await handler_->handle(event);
  }

 private:
  std::function<bool(const Event&)> filter_;
  EventHandlerPtr handler_;
};

// An event's data: a map as it is, anything else as {"value": data}.
Value event_data(Value data) {
  return data.is_object() ? std::move(data) : Value{{"value", std::move(data)}};
}

void require_handler(const EventHandlerPtr& handler) {
  if (!handler) throw TypeError("handler must not be null");
}

}  // namespace

void EventEmitter::add(const std::string& event, EventHandlerPtr handler, bool once) {
  require_handler(handler);
  auto& list = handlers_[event];
  if (!list) list = std::make_shared<Registrations>();
  list->push_back(Registration{.handler = std::move(handler), .once = once, .id = next_id_++});
}

void EventEmitter::on(const std::string& event, EventHandlerPtr handler) {
  add(event, std::move(handler), false);
}

void EventEmitter::once(const std::string& event, EventHandlerPtr handler) {
  add(event, std::move(handler), true);
}

void EventEmitter::off(const std::string& event, const EventHandlerPtr& handler) {
  const auto found = handlers_.find(event);
  if (found == handlers_.end()) return;
  auto kept = std::make_shared<Registrations>();
  for (const auto& registration : *found->second) {
    if (registration.handler != handler) kept->push_back(registration);
  }
  found->second = std::move(kept);
}

void EventEmitter::on_filter(const std::string& event, std::function<bool(const Event&)> filter_fn,
                             EventHandlerPtr handler) {
  require_handler(handler);
  add(event, std::make_shared<FilteredHandler>(std::move(filter_fn), std::move(handler)), false);
}

async::Task<void> EventEmitter::emit(std::string event, Value data) {
  const auto found = handlers_.find(event);
  // No handler sees the event, so it is not built (its timestamp alone costs more than the rest).
  if (found == handlers_.end() || found->second->empty()) co_return;
  Event record{.name = event, .data = event_data(std::move(data))};
  // The walk keeps the list it started on; registrations appended to it join the walk.
  const std::shared_ptr<Registrations> walked = found->second;
  std::vector<std::uint64_t> delivered_once;
  for (std::size_t i = 0; i < walked->size(); ++i) {
    const Registration registration = (*walked)[i];  // a copy: the list may grow meanwhile
    co_await registration.handler->handle(record);
    if (registration.once) delivered_once.push_back(registration.id);
  }
  if (delivered_once.empty()) co_return;
  auto& current = handlers_[event];
  auto kept = std::make_shared<Registrations>();
  for (const auto& registration : *current) {
    if (std::find(delivered_once.begin(), delivered_once.end(), registration.id) ==
        delivered_once.end()) {
      kept->push_back(registration);
    }
  }
  current = std::move(kept);
}

async::Task<void> EventEmitter::emit_partitioned(std::string event, std::string partition_key,
                                                 Value data) {
  Value payload = event_data(std::move(data));
  payload["__partition_key"] = std::move(partition_key);
  co_await emit(std::move(event), std::move(payload));
}

}  // namespace korvel::events
