#include "korvel/observability/instrument.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/host/errors.hpp"
#include "support/log_records.hpp"
#include "support/manual_clock.hpp"

namespace korvel::observability {
namespace {

using metrics::Labels;
using metrics::MetricPoint;

// Keeps every batch; raises when asked to.
class RecordingSink : public MetricsSink {
 public:
  explicit RecordingSink(bool failing = false) : failing_(failing) {}
  std::vector<std::vector<MetricPoint>> batches;
  void export_metrics(const std::vector<MetricPoint>& points) override {
    batches.push_back(points);
    if (failing_) throw RuntimeError("sink down");
  }

 private:
  bool failing_;
};

TEST(DurationPoint, BuildsAHistogramPointWithItsOwnLabels) {
  Labels labels{{"operation", "get"}};
  const auto at = host::Timestamp::utc(2024, 5, 1);
  MetricPoint point = duration_point("x", 12.5, {.labels = labels, .timestamp = at});
  EXPECT_EQ(point, (MetricPoint{.name = "x",
                                .type = metrics::MetricType::HISTOGRAM,
                                .value = 12.5,
                                .timestamp = at,
                                .labels = labels}));
  point.labels.insert_or_assign("operation", "set");
  EXPECT_EQ(labels.at("operation"), "get");

  const MetricPoint plain = duration_point("x", -1.0);
  EXPECT_TRUE(plain.labels.empty());
  EXPECT_TRUE(plain.timestamp.is_aware());
  EXPECT_FALSE(plain.bucket_bounds || plain.bucket_counts || plain.quantile_values);
}

// Sleeps `ms` on the loop, then returns `value` or raises.
async::Task<int> work(double ms, int value, bool fails) {
  co_await async::sleep(ms);
  if (fails) throw ValueError("block failed");
  co_return value;
}

TEST(MeasureDuration, RecordsAndExportsOnePointPerBlockWithItsOutcome) {
  test_support::ManualMonotonicClock clock;
  metrics::Histogram histogram("h");
  RecordingSink sink;
  Labels labels{{"operation", "get"}, {"status", "mine"}};

  struct Case {
    bool fails;
    std::string status;
  };
  for (const Case& c : {Case{false, "ok"}, Case{true, "error"}}) {
    SCOPED_TRACE(c.status);
    auto block = [&clock, fails = c.fails]() -> async::Task<int> {
      clock.advance_ms(50.0);
      return work(0.0, 7, fails);
    };
    auto task = measure_duration(&sink, "memory.operation.duration_ms", block,
                                 {.labels = labels, .histogram = &histogram});
    if (c.fails) {
      EXPECT_THROW(async::run(std::move(task)), ValueError);
    } else {
      EXPECT_EQ(async::run(std::move(task)), 7);
    }
    const MetricPoint& point = sink.batches.back().at(0);
    EXPECT_EQ(sink.batches.back().size(), 1u);
    EXPECT_EQ(point.value, 50.0);
    EXPECT_EQ(point.labels, (Labels{{"operation", "get"}, {"status", c.status}}));
  }
  EXPECT_EQ(labels.at("status"), "mine");
  EXPECT_EQ(histogram.count(), 2);
  EXPECT_EQ(histogram.value(), 100.0);  // milliseconds, not seconds
}

TEST(MeasureDuration, WithoutSinkOrHistogramOnlyTimesTheBlock) {
  ::korvel::logging::LogCapture log;
  EXPECT_THROW(async::run(measure_duration(nullptr, "x", [] { return work(0.0, 1, true); })),
               ValueError);
  EXPECT_EQ(async::run(measure_duration(nullptr, "x", [] { return work(0.0, 1, false); })), 1);
  EXPECT_TRUE(test_support::records_from(log, "korvel.observability.instrument").empty());
}

TEST(MeasureDuration, AFailingExportIsLoggedAndDropped) {
  ::korvel::logging::LogCapture log;
  RecordingSink failing(true);
  EXPECT_EQ(
      async::run(measure_duration(&failing, "memory.get", [] { return work(0.0, 3, false); })), 3);
  const auto records = test_support::records_from(log, "korvel.observability.instrument");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "measure_duration: export_metrics failed for 'memory.get'");
  EXPECT_EQ(records[0].extra, (Value{{"error", "sink down"}, {"error_type", "RuntimeError"}}));
  EXPECT_EQ(failing.batches.at(0).at(0).labels, (Labels{{"status", "ok"}}));
}

// The header's usage inside a coroutine: a capturing lambda and a braced options struct are
// temporaries of the awaited expression and must live until the measured block has completed.
async::Task<int> measure_in_a_coroutine(MetricsSink* sink, int v, Labels l) {
  co_return co_await measure_duration(sink, "m", [&] { return work(5.0, v, false); },
                                      {.labels = l});
}

TEST(MeasureDuration, TemporariesOfTheAwaitedCallOutliveTheBlock) {
  RecordingSink sink;
  const Labels labels{{"operation", std::string(64, 'o')}};
  EXPECT_EQ(async::run(measure_in_a_coroutine(&sink, 7, labels), {.virtual_time = true}), 7);
  ASSERT_EQ(sink.batches.size(), 1u);
  EXPECT_EQ(sink.batches[0].at(0).labels,
            (Labels{{"operation", std::string(64, 'o')}, {"status", "ok"}}));
}

}  // namespace
}  // namespace korvel::observability
