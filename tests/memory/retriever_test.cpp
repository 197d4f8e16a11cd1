// The legacy retriever: its strategy table, and the events and debug lines around each call.
#include "korvel/memory/runtime/retriever.hpp"

#include <gtest/gtest.h>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/run.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/logging/capture.hpp"
#include "korvel/memory/strategy/keyword.hpp"
#include "memory/support/event_log.hpp"
#include "memory/support/retrieval_fakes.hpp"
#include "support/log_records.hpp"
#include "support/manual_clock.hpp"

namespace korvel::memory {
namespace {

using testing::EventLog;
using testing::ScriptedRepository;

enum class Ending { RETURNS, RAISES, CANCELLED };

// Takes `ms` of monotonic time, then answers `results` (or raises); sees what it was handed.
class ScriptedStrategy : public strategy::MemoryStrategy {
 public:
  async::Task<std::vector<RetrievalResult>> retrieve(const MemoryPlan& plan, const MemoryPolicy&,
                                                     strategy::RetrievalRepository&) override {
    ++calls;
    queries.push_back(plan.query);
    if (clock) clock->advance_ms(ms);
    if (ending == Ending::RAISES) throw KeyError("index gone");
    if (ending == Ending::CANCELLED) throw async::CancelledError();
    co_return results;
  }

  std::vector<RetrievalResult> results;
  Ending ending = Ending::RETURNS;
  korvel::test_support::ManualMonotonicClock* clock = nullptr;
  double ms = 0.0;
  int calls = 0;
  std::vector<std::string> queries;
};

const std::vector<std::string> EVENTS = {"memory_retrieve_started", "memory_retrieve_completed",
                                         "memory_retrieve_failed"};

std::vector<std::string> captured_names(const logging::LogCapture& capture) {
  return korvel::test_support::event_names_from(capture, "memory.retriever");
}

TEST(MemoryRetriever, HoldsTheCallersStrategiesThenTheMissingBuiltIns) {
  const MemoryRetriever plain;
  const MemoryRetriever other;
  for (const auto type : {StrategyType::KEYWORD, StrategyType::RECENT, StrategyType::SUMMARY}) {
    ASSERT_NE(plain.get_strategy(type), nullptr);
    EXPECT_NE(plain.get_strategy(type), other.get_strategy(type));  // fresh per retriever
  }
  EXPECT_EQ(plain.get_strategy(StrategyType::SEMANTIC), nullptr);

  auto keyword = std::make_shared<ScriptedStrategy>();
  auto semantic = std::make_shared<ScriptedStrategy>();
  const MemoryRetriever custom(
      {{StrategyType::SEMANTIC, semantic}, {StrategyType::KEYWORD, keyword}});
  EXPECT_EQ(custom.get_strategy(StrategyType::KEYWORD), keyword);
  EXPECT_EQ(custom.get_strategy(StrategyType::SEMANTIC), semantic);
  EXPECT_NE(custom.get_strategy(StrategyType::SUMMARY), nullptr);
}

TEST(MemoryRetriever, AnUnregisteredStrategyIsRefusedBeforeAnyReport) {
  MemoryRetriever retriever({}, true);
  retriever.register_strategy(StrategyType::RECENT, std::make_shared<ScriptedStrategy>());  // kept
  retriever.register_strategy(StrategyType::RRF, std::make_shared<ScriptedStrategy>());     // last
  EventLog log(retriever_events(), EVENTS);
  logging::LogCapture capture;
  ScriptedRepository repository;
  try {
    async::run(retriever.retrieve({.strategy = StrategyType::HYBRID}, {}, repository));
    ADD_FAILURE() << "hybrid was served";
  } catch (const ValueError& error) {
    EXPECT_STREQ(error.what(),
                 "Strategy 'hybrid' not registered. Available: [<StrategyType.KEYWORD: "
                 "'keyword'>, <StrategyType.RECENT: 'recent'>, <StrategyType.SUMMARY: "
                 "'summary'>, <StrategyType.RRF: 'rrf'>]");
  }
  EXPECT_TRUE(log.seen.empty());
  EXPECT_TRUE(capture.events().empty());
}

TEST(MemoryRetriever, ACallIsReportedAroundTheStrategy) {
  korvel::test_support::ManualMonotonicClock clock;
  auto recent = std::make_shared<ScriptedStrategy>();
  recent->results = {RetrievalResult{.entry = share_record({.id = "m1"}), .score = 0.5},
                     RetrievalResult{.entry = share_record({.id = "m2"}), .score = 0.4}};
  recent->clock = &clock;
  recent->ms = 3.14159;
  MemoryRetriever retriever({{StrategyType::RECENT, recent}}, true);
  EventLog log(retriever_events(), EVENTS);
  logging::LogCapture capture;
  ScriptedRepository repository;
  const std::string query(150, 'q');

  const auto results =
      async::run(retriever.retrieve({.strategy = StrategyType::RECENT, .query = query, .top_k = 4},
                                    MemoryPolicy::for_tenant("acme"), repository));

  EXPECT_EQ(results, recent->results);
  EXPECT_EQ(recent->queries, std::vector<std::string>{query});  // the strategy gets the whole plan
  ASSERT_EQ(log.names(), (std::vector<std::string>{EVENTS[0], EVENTS[1]}));
  EXPECT_EQ(log.seen[0].second.dump(),
            R"({"strategy":"recent","query":")" + query.substr(0, 100) + R"(","tenant":"acme"})");
  EXPECT_EQ(log.seen[1].second.dump(),
            R"({"strategy":"recent","results_count":2,"latency_ms":3.14})");
  const auto events = capture.events();
  ASSERT_EQ(captured_names(capture),
            (std::vector<std::string>{"retriever_start", "retriever_completed"}));
  EXPECT_EQ(events[0].fields.dump(), R"({"strategy":"recent","query":")" + query.substr(0, 100) +
                                         R"(","top_k":4,"tenant":"acme"})");
  EXPECT_EQ(events[1].fields.dump(),
            R"({"strategy":"recent","results_found":2,"latency_ms":3.14})");
}

TEST(MemoryRetriever, QueriesAreCutToOneHundredCodePoints) {
  struct Case {
    std::string query;
    std::string reported;
  };
  const std::string hundred(100, 'a');
  for (const auto& c : {Case{"", ""}, Case{hundred, hundred}, Case{hundred + "bc", hundred},
                        Case{std::string(99, 'a') + "éé", std::string(99, 'a') + "é"}}) {
    SCOPED_TRACE(c.query.size());
    MemoryRetriever retriever({{StrategyType::KEYWORD, std::make_shared<ScriptedStrategy>()}});
    EventLog log(retriever_events(), {EVENTS[0]});
    logging::LogCapture capture;
    ScriptedRepository repository;
    async::run(retriever.retrieve({.query = c.query}, {}, repository));
    EXPECT_EQ(log.seen.at(0).second["query"], c.reported);
    EXPECT_EQ(log.seen.at(0).second["tenant"], nullptr);
    EXPECT_TRUE(captured_names(capture).empty());  // debug off
  }
}

TEST(MemoryRetriever, FailuresAreReportedOnceAndRaisedUnchanged) {
  struct Case {
    const char* name;
    Ending ending;
    const char* raising_event;
    std::vector<std::string> events;
    Value failed;  // the failed payload without its latency
  };
  const Case cases[] = {
      {"the strategy raises",
       Ending::RAISES,
       nullptr,
       {EVENTS[0], EVENTS[2]},
       Value{{"strategy", "keyword"}, {"error", "index gone"}, {"error_type", "KeyError"}}},
      {"a completed handler raises",
       Ending::RETURNS,
       "memory_retrieve_completed",
       {EVENTS[0], EVENTS[1], EVENTS[2]},
       Value{{"strategy", "keyword"}, {"error", "handler down"}, {"error_type", "RuntimeError"}}},
      {"the call is cancelled", Ending::CANCELLED, nullptr, {EVENTS[0]}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    korvel::test_support::ManualMonotonicClock clock;
    auto keyword = std::make_shared<ScriptedStrategy>();
    keyword->ending = c.ending;
    keyword->clock = &clock;
    keyword->ms = 2.0;
    MemoryRetriever retriever({{StrategyType::KEYWORD, keyword}}, true);
    EventLog log(retriever_events(), EVENTS);
    if (c.raising_event) log.raises[c.raising_event] = "handler down";
    logging::LogCapture capture;
    ScriptedRepository repository;
    auto call = retriever.retrieve({.query = "tea"}, {}, repository);
    switch (c.ending) {
      case Ending::RAISES:
        EXPECT_THROW(async::run(std::move(call)), KeyError);
        break;
      case Ending::RETURNS:
        EXPECT_THROW(async::run(std::move(call)), RuntimeError);
        break;
      case Ending::CANCELLED:
        EXPECT_THROW(async::run(std::move(call)), async::CancelledError);
        break;
    }
    EXPECT_EQ(log.names(), c.events);
    EXPECT_EQ(captured_names(capture), std::vector<std::string>{"retriever_start"});
    if (c.failed.is_null()) continue;
    Value failed = log.seen.back().second;
    EXPECT_EQ(failed["latency_ms"], 2.0);
    failed.erase("latency_ms");
    EXPECT_EQ(failed, c.failed);
  }
}

TEST(MemoryRetriever, LatencyCountsStartedHandlersAndEmptyResultsComplete) {
  korvel::test_support::ManualMonotonicClock clock;
  MemoryRetriever retriever({{StrategyType::KEYWORD, std::make_shared<ScriptedStrategy>()}});
  EventLog log(retriever_events(), {EVENTS[1]});
  auto slow = events::make_handler([&](events::Event&) { clock.advance_ms(4.0); });
  retriever_events().on(EVENTS[0], slow);
  ScriptedRepository repository;
  EXPECT_TRUE(async::run(retriever.retrieve({.query = "tea"}, {}, repository)).empty());
  retriever_events().off(EVENTS[0], slow);
  EXPECT_EQ(log.seen.at(0).second["results_count"], 0);
  EXPECT_EQ(log.seen.at(0).second["latency_ms"], 4.0);
}

}  // namespace
}  // namespace korvel::memory
