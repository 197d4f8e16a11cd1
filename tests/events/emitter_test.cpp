#include "korvel/events/emitter.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/host/errors.hpp"

namespace korvel::events {
namespace {

using Calls = std::shared_ptr<std::vector<std::string>>;

// A handler that records `tag` (and the event's data) when called.
EventHandlerPtr recorder(Calls calls, std::string tag) {
  return make_handler(
      [calls, tag](Event& event) { calls->push_back(tag + ":" + event.data.dump()); });
}

async::Task<void> record_after_a_yield(Calls calls, std::string tag) {
  co_await async::yield_now();
  calls->push_back(tag);
}

// An asynchronous handler: it suspends before recording.
EventHandlerPtr async_recorder(Calls calls, std::string tag) {
  return make_handler([calls, tag](Event&) { return record_after_a_yield(calls, tag); });
}

// Records, then (the first time only) delivers the same event name again from inside.
async::Task<void> record_and_nest(EventEmitter& bus, bool& nest, Calls calls, std::string data) {
  calls->push_back("keeper:" + data);
  if (nest) {
    nest = false;
    co_await bus.emit("n");
  }
}

void emit(EventEmitter& bus, std::string name, Value data = nullptr) {
  async::run(bus.emit(std::move(name), std::move(data)));
}

TEST(EventEmitter, DataThatIsNoMapArrivesUnderValue) {
  EventEmitter bus;
  auto calls = std::make_shared<std::vector<std::string>>();
  bus.on("e", recorder(calls, "h"));
  emit(bus, "e");
  emit(bus, "e", 42);
  emit(bus, "e", Value{1, 2});
  emit(bus, "e", Value{{"k", 1}});
  EXPECT_EQ(*calls, (std::vector<std::string>{R"(h:{"value":null})", R"(h:{"value":42})",
                                              R"(h:{"value":[1,2]})", R"(h:{"k":1})"}));
}

TEST(EventEmitter, HandlersRunInOrderOnOneSharedEvent) {
  EventEmitter bus;
  auto calls = std::make_shared<std::vector<std::string>>();
  bus.on("e", make_handler([](Event& event) { event.data["seen_by_first"] = true; }));
  bus.on("e", async_recorder(calls, "async"));
  bus.on("e", recorder(calls, "last"));
  emit(bus, "e", Value{{"k", 1}});
  EXPECT_EQ(*calls, (std::vector<std::string>{"async", R"(last:{"k":1,"seen_by_first":true})"}));
}

TEST(EventEmitter, RegistrationsCountOnceEachAndOffRemovesEveryOneOfThatObject) {
  EventEmitter bus;
  auto calls = std::make_shared<std::vector<std::string>>();
  auto twice = recorder(calls, "twice");
  auto equal_but_other = recorder(calls, "twice");
  bus.on("e", twice);
  bus.once("e", twice);
  bus.on("e", equal_but_other);
  bus.on("E", recorder(calls, "upper"));
  bus.off("e", twice);
  bus.off("never", twice);
  emit(bus, "e");
  emit(bus, "nobody");
  EXPECT_EQ(*calls, (std::vector<std::string>{R"(twice:{"value":null})"}));
}

TEST(EventEmitter, OnceHandlersGoAfterTheirFirstCompleteDelivery) {
  EventEmitter bus;
  auto calls = std::make_shared<std::vector<std::string>>();
  bool fail = true;
  bus.once("e", async_recorder(calls, "A"));
  bus.on("e", make_handler([&fail](Event&) {
           if (fail) throw ValueError("B failed");
         }));
  bus.on("e", async_recorder(calls, "C"));
  EXPECT_THROW(emit(bus, "e"), ValueError);
  EXPECT_EQ(*calls, (std::vector<std::string>{"A"}));
  fail = false;
  emit(bus, "e");
  emit(bus, "e");
  EXPECT_EQ(*calls, (std::vector<std::string>{"A", "A", "C", "C"}));
}

TEST(EventEmitter, ChangesDuringADeliveryFollowTheWalk) {
  EventEmitter bus;
  auto calls = std::make_shared<std::vector<std::string>>();
  auto late = recorder(calls, "late");
  auto added = recorder(calls, "added");
  bool first = true;
  bus.on("e", make_handler([&](Event&) {
           if (!first) return;
           first = false;
           bus.on("e", added);  // joins this very delivery, after the others
           bus.off("e", late);  // still called now, not next time
         }));
  bus.on("e", late);
  emit(bus, "e");
  emit(bus, "e");
  EXPECT_EQ(*calls, (std::vector<std::string>{R"(late:{"value":null})", R"(added:{"value":null})",
                                              R"(added:{"value":null})"}));
}

TEST(EventEmitter, OnceRemovalTakesOutOnlyTheRegistrationsThatWereCalled) {
  // `off` shrinks the list under a walk that then ends with a once-registration to remove.
  EventEmitter bus;
  auto calls = std::make_shared<std::vector<std::string>>();
  auto a = std::make_shared<EventHandlerPtr>();
  *a = make_handler([&bus, a](Event&) { bus.off("e", *a); });
  bus.on("e", *a);
  bus.once("e", recorder(calls, "B"));
  bus.on("e", recorder(calls, "C"));
  emit(bus, "e");
  emit(bus, "e");
  EXPECT_EQ(*calls, (std::vector<std::string>{R"(B:{"value":null})", R"(C:{"value":null})",
                                              R"(C:{"value":null})"}));
  *a = nullptr;

  // A nested delivery of the same name removes its once-registrations first; the outer walk's
  // removal must then leave the others alone.
  EventEmitter nested_bus;
  auto nested_calls = std::make_shared<std::vector<std::string>>();
  nested_bus.once("n", recorder(nested_calls, "once"));
  bool nest = true;
  nested_bus.on("n", make_handler([&](Event& event) {
                  return record_and_nest(nested_bus, nest, nested_calls, event.data.dump());
                }));
  async::run(nested_bus.emit("n", Value{{"outer", true}}));
  async::run(nested_bus.emit("n"));
  EXPECT_EQ(*nested_calls,
            (std::vector<std::string>{R"(once:{"outer":true})", R"(keeper:{"outer":true})",
                                      R"(once:{"value":null})", R"(keeper:{"value":null})",
                                      R"(keeper:{"value":null})"}));
}

TEST(EventEmitter, FilteredRegistrationsTestEachEventAndStay) {
  EventEmitter bus;
  auto calls = std::make_shared<std::vector<std::string>>();
  auto wrapped = recorder(calls, "big");
  bus.on_filter(
      "e", [](const Event& event) { return event.data["value"].get<int>() > 10; }, wrapped);
  bus.on("e", recorder(calls, "next"));
  bus.off("e", wrapped);
  emit(bus, "e", 5);
  emit(bus, "e", 50);
  EXPECT_EQ(*calls, (std::vector<std::string>{R"(next:{"value":5})", R"(big:{"value":50})",
                                              R"(next:{"value":50})"}));
}

TEST(EventEmitter, PartitionedDeliveryAddsTheKeyToACopy) {
  EventEmitter bus;
  auto calls = std::make_shared<std::vector<std::string>>();
  bus.on("e", recorder(calls, "h"));
  const Value data = {{"k", 1}};
  async::run(bus.emit_partitioned("e", "p", data));
  async::run(bus.emit_partitioned("e", "p", 5));
  async::run(bus.emit_partitioned("e", "p"));
  async::run(bus.emit_partitioned("e", "q", Value{{"__partition_key", "old"}, {"k", 2}}));
  EXPECT_EQ(data, (Value{{"k", 1}}));
  EXPECT_EQ(*calls, (std::vector<std::string>{R"(h:{"k":1,"__partition_key":"p"})",
                                              R"(h:{"value":5,"__partition_key":"p"})",
                                              R"(h:{"value":null,"__partition_key":"p"})",
                                              R"(h:{"__partition_key":"q","k":2})"}));
}

TEST(EventEmitter, RefusesANullHandler) {
  EventEmitter bus;
  const std::vector<std::pair<std::string, std::function<void()>>> registrations = {
      {"on", [&] { bus.on("e", nullptr); }},
      {"once", [&] { bus.once("e", nullptr); }},
      {"on_filter",
       [&] {
         bus.on_filter(
             "e", [](const Event&) { return true; }, nullptr);
       }},
  };
  for (const auto& [name, registration] : registrations) {
    SCOPED_TRACE(name);
    EXPECT_THROW(registration(), TypeError);
  }
  emit(bus, "e");  // nothing was registered
}

// The header's usage: the data is a braced map built inside the awaited expression.
async::Task<void> emit_braced(EventEmitter& bus) {
  co_await bus.emit("lifecycle.running", Value{{"old", "ready"}, {"new", "running"}});
}

TEST(EventEmitter, BracedDataBuiltInsideAnAwaitArrivesAsBuilt) {
  EventEmitter bus;
  auto calls = std::make_shared<std::vector<std::string>>();
  bus.on("lifecycle.running", async_recorder(calls, "first"));
  bus.on("lifecycle.running", recorder(calls, "second"));
  async::run(emit_braced(bus));
  EXPECT_EQ(*calls,
            (std::vector<std::string>{"first", R"(second:{"old":"ready","new":"running"})"}));
}

TEST(Event, StampsTheUtcTimeOfItsBuilding) {
  host::set_wall_clock([] { return Timestamp::utc(2024, 5, 1, 12, 0, 0); });
  EXPECT_EQ(Event{.name = "x"}.timestamp, "2024-05-01T12:00:00+00:00");
  host::set_wall_clock([] { return Timestamp::utc(2024, 5, 1, 12, 0, 0, 250); });
  EXPECT_EQ(Event{.name = "x"}.timestamp, "2024-05-01T12:00:00.000250+00:00");
  host::set_wall_clock({});
}

}  // namespace
}  // namespace korvel::events
