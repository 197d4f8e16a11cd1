// Timing a block of memory work, and counting logged operation outcomes.
#include "korvel/memory/runtime/observability.hpp"

#include <gtest/gtest.h>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/run.hpp"
#include "korvel/logging/capture.hpp"
#include "memory/support/pipeline_fakes.hpp"
#include "support/log_records.hpp"
#include "support/manual_clock.hpp"

namespace korvel::memory {
namespace {

enum class Ending { RETURNS, RAISES, CANCELLED };

async::Task<int> work(korvel::test_support::ManualMonotonicClock& clock, Ending ending) {
  clock.advance_ms(7.5);
  if (ending == Ending::RAISES) throw KeyError("m1");
  if (ending == Ending::CANCELLED) throw async::CancelledError();
  co_return 42;
}

TEST(Measure, RecordsAndExportsEveryEnding) {
  struct Case {
    Ending ending;
    const char* status;
  };
  for (const auto& c : {Case{Ending::RETURNS, "ok"}, Case{Ending::RAISES, "error"},
                        Case{Ending::CANCELLED, "error"}}) {
    SCOPED_TRACE(c.status);
    korvel::test_support::ManualMonotonicClock clock;
    auto metrics = std::make_shared<pipeline::MemoryMetrics>();
    auto sink = std::make_shared<testing::RecordingSink>();
    auto timed = measure("store", [&] { return work(clock, c.ending); },
                         {.metrics = metrics, .collector = sink});
    switch (c.ending) {
      case Ending::RETURNS:
        EXPECT_EQ(async::run(std::move(timed)), 42);
        break;
      case Ending::RAISES:
        EXPECT_THROW(async::run(std::move(timed)), KeyError);
        break;
      case Ending::CANCELLED:
        EXPECT_THROW(async::run(std::move(timed)), async::CancelledError);
        break;
    }
    EXPECT_EQ(metrics->histogram("store").count(), 1);
    EXPECT_DOUBLE_EQ(metrics->histogram("store").value(), 7.5);
    ASSERT_EQ(sink->batches.size(), 1u);
    const auto& point = sink->batches[0].at(0);
    EXPECT_EQ(point.name, "memory.operation.duration_ms");
    EXPECT_EQ(point.labels.keys(), (std::vector<std::string>{"operation", "status"}));
    EXPECT_EQ(point.labels.at("operation"), "store");
    EXPECT_EQ(point.labels.at("status"), c.status);
  }
}

TEST(Measure, AFailedExportIsOnlyWarnedAbout) {
  korvel::test_support::ManualMonotonicClock clock;
  auto sink = std::make_shared<testing::RecordingSink>();
  sink->fail = true;
  logging::LogCapture capture;
  EXPECT_EQ(async::run(measure("search", [&] { return work(clock, Ending::RETURNS); },
                               {.collector = sink})),
            42);
  EXPECT_THROW(async::run(measure("search", [&] { return work(clock, Ending::RAISES); },
                                  {.collector = sink})),
               KeyError);
  EXPECT_EQ(korvel::test_support::messages_from(capture, "korvel.memory.observability"),
            (std::vector<std::string>(2, "measure: export_metrics failed for search")));
}

TEST(Measure, WithoutInstrumentsItOnlyRuns) {
  korvel::test_support::ManualMonotonicClock clock;
  logging::LogCapture capture;
  EXPECT_EQ(async::run(measure("get", [&] { return work(clock, Ending::RETURNS); })), 42);
  EXPECT_TRUE(capture.records().empty());
}

TEST(MemoryObservability, CountsOutcomesPerOperation) {
  MemoryObservability outcomes;
  const auto& log = outcomes.operations();
  EXPECT_EQ(outcomes.get_stats(), (Value{{"total", 0}, {"success", 0}, {"failure", 0}}));

  outcomes.record_operation("store", {.success = true, .memory_id = "m1", .error = "kept"});
  outcomes.record_operation("store", {.success = false, .error = "quota"});
  outcomes.record_operation("search", {.success = true, .metadata = Value{{"hits", 3}}});

  struct Case {
    std::optional<std::string> operation;
    int total, success;
  };
  for (const auto& c : {Case{"store", 2, 1}, Case{std::nullopt, 3, 2}, Case{"", 3, 2},
                        Case{"Store", 0, 0}, Case{"delete", 0, 0}}) {
    SCOPED_TRACE(c.operation.value_or("<none>"));
    EXPECT_EQ(outcomes.get_stats(c.operation).dump(),
              Value({{"total", c.total}, {"success", c.success}, {"failure", c.total - c.success}})
                  .dump());
  }
  // The log is live: a reference taken first shows every later recording.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0],
            (MemoryOperationRecord{
                .operation = "store", .success = true, .memory_id = "m1", .error = "kept"}));
  EXPECT_EQ(log[1].duration_ms, std::nullopt);
}

}  // namespace
}  // namespace korvel::memory
