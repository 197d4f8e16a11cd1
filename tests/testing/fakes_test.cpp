#include "korvel/testing/fakes.hpp"

#include <gtest/gtest.h>

#include "korvel/async/run.hpp"

namespace korvel::testing {
namespace {

TEST(FakeLogger, RecordsEveryLevelInOneListInCallOrder) {
  FakeLogger log;
  log.info("started");
  log.error("failed", {{"error", "boom"}});
  log.warning("slow", {{"ms", 1200}});
  log.debug("detail");
  EXPECT_EQ(log.calls, (std::vector<LogCall>{{"info", "started", Value::object()},
                                             {"error", "failed", {{"error", "boom"}}},
                                             {"warning", "slow", {{"ms", 1200}}},
                                             {"debug", "detail", Value::object()}}));
}

TEST(FakeEventEmitter, RecordsEmissionsWhenRunAndNeverCallsHandlers) {
  FakeEventEmitter bus;
  bool called = false;
  auto handler = events::make_handler([&called](events::Event&) { called = true; });
  bus.on("ready", handler);
  bus.on("ready", handler);
  { auto never_awaited = bus.emit("lost"); }
  async::run(bus.emit("ready"));
  async::run(bus.emit("done", Value{{"n", 1}}));
  EXPECT_FALSE(called);
  EXPECT_EQ(bus.handlers.at("ready").size(), 2u);
  ASSERT_EQ(bus.events.size(), 2u);
  EXPECT_EQ(bus.events[0], (std::pair<std::string, Value>{"ready", nullptr}));
  EXPECT_EQ(bus.events[1].second, (Value{{"n", 1}}));
}

async::Task<void> exercise_cache(FakeCache& cache) {
  EXPECT_EQ(co_await cache.get("absent"), nullptr);
  co_await cache.set("k", 1);
  co_await cache.set("k", 2);
  EXPECT_EQ(*co_await cache.get("k"), 2);
  co_await cache.set("null", nullptr);
  EXPECT_EQ(co_await cache.get("null"), nullptr);  // a stored null reads as a miss
  EXPECT_FALSE(co_await cache.delete_("never set"));
  EXPECT_TRUE(co_await cache.delete_("k"));
  EXPECT_EQ(co_await cache.get("k"), nullptr);
}

TEST(FakeCache, KeepsTheLastValueOfEachKeyUntilDeleted) {
  FakeCache cache;
  async::run(exercise_cache(cache));
}

}  // namespace
}  // namespace korvel::testing
