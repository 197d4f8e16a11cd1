// Recording doubles for a host application's tests: `FakeLogger` (the structured logger's four
// calls), `FakeEventEmitter` (emissions and registrations, never delivered) and `FakeCache` (a
// plain map behind the cache interface). Each keeps what it is given for the test to inspect and
// does nothing else.
//
//   korvel::testing::FakeLogger log;
//   log.info("started", {{"port", 8080}});
//   log.calls[0].level;                         // "info"
//   korvel::testing::FakeEventEmitter bus;
//   co_await bus.emit("ready");                 // bus.events == {{"ready", null}}
//   korvel::testing::FakeCache cache;
//   co_await cache.set("k", 1);                 // (co_await cache.get("k")) points at 1
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/events/base.hpp"
#include "korvel/foundation/cache/provider.hpp"
#include "korvel/host/ordered_map.hpp"
#include "korvel/host/value.hpp"

namespace korvel::testing {

// One call of a FakeLogger: its level ("info", "error", "warning", "debug"), event and fields.
struct LogCall {
  std::string level{};
  std::string event{};
  Value fields = Value::object();
  bool operator==(const LogCall&) const = default;
};

class FakeLogger {
 public:
  void info(std::string_view event, Value fields = Value::object()) {
    record("info", event, std::move(fields));
  }
  void error(std::string_view event, Value fields = Value::object()) {
    record("error", event, std::move(fields));
  }
  void warning(std::string_view event, Value fields = Value::object()) {
    record("warning", event, std::move(fields));
  }
  void debug(std::string_view event, Value fields = Value::object()) {
    record("debug", event, std::move(fields));
  }

  // Every call in call order; never cleared.
  std::vector<LogCall> calls;

 private:
  void record(std::string_view level, std::string_view event, Value fields) {
    calls.push_back({std::string(level), std::string(event), std::move(fields)});
  }
};

using EventHandlerPtr = events::EventHandlerPtr;

class FakeEventEmitter {
 public:
  // Keeps `handler` under `event` (twice when registered twice); it is never called.
  void on(const std::string& event, EventHandlerPtr handler) {
    auto it = handlers.find(event);
    if (it == handlers.end()) {
      handlers.insert_or_assign(event, std::vector<EventHandlerPtr>{std::move(handler)});
    } else {
      it.value().push_back(std::move(handler));
    }
  }
  // Records (event, data) exactly as passed when the task runs; a task never awaited records
  // nothing.
  async::Task<void> emit(std::string event, Value data = nullptr);

  std::vector<std::pair<std::string, Value>> events;
  host::OrderedMap<std::string, std::vector<EventHandlerPtr>> handlers;
};

// A cache that keeps every value until it is deleted: no size limit, no expiry.
class FakeCache : public foundation::cache::CacheProvider {
 public:
  async::Task<foundation::cache::CachedValue> get(std::string_view key) override;
  async::Task<void> set(std::string key, Value value,
                        std::optional<double> ttl = std::nullopt) override;
  async::Task<bool> delete_(std::string_view key) override;
  async::Task<bool> exists(std::string_view key) override;
  async::Task<void> clear() override;

  // The stored values by key.
  host::OrderedMap<std::string, foundation::cache::CachedValue> store;
};

}  // namespace korvel::testing
