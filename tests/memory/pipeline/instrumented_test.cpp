// Timing of memory operations: every outcome is recorded and exported, nothing is changed.
#include <gtest/gtest.h>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/run.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/async/task.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/logging/capture.hpp"
#include "korvel/memory/pipeline/instrumented.hpp"
#include "korvel/memory/pipeline/requests.hpp"
#include "memory/support/pipeline_fakes.hpp"
#include "support/log_records.hpp"

namespace korvel::memory::pipeline {
namespace {

enum class Outcome { OK, FAILED, RAISES, CANCELLED };

class Scripted : public MemoryPipeline {
 public:
  explicit Scripted(Outcome outcome) : outcome_(outcome) {}
  MemoryOperation name() const noexcept override { return MemoryOperation::DELETE; }
  async::Task<PipelineResult> execute(const PipelineRequest&) override {
    co_await async::sleep(5.0);
    switch (outcome_) {
      case Outcome::OK: {
        co_return PipelineResult::ok(Value{{"done", true}});
      }
      case Outcome::FAILED: {
        co_return PipelineResult::fail("no", "ValueError");
      }
      case Outcome::RAISES:
        throw RuntimeError("backend gone");
      case Outcome::CANCELLED:
        throw async::CancelledError();
    }
    co_return PipelineResult{};
  }

 private:
  Outcome outcome_;
};

TEST(InstrumentedPipeline, RecordsAndExportsEveryOutcome) {
  struct Case {
    const char* name;
    Outcome outcome;
    const char* status;
  };
  const Case cases[] = {{"ok", Outcome::OK, "ok"},
                        {"failed result", Outcome::FAILED, "error"},
                        {"raised", Outcome::RAISES, "error"},
                        {"cancelled", Outcome::CANCELLED, "error"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto metrics = std::make_shared<MemoryMetrics>();
    auto sink = std::make_shared<testing::RecordingSink>();
    auto inner = std::make_shared<Scripted>(c.outcome);
    InstrumentedPipeline timed(inner, metrics, sink);
    EXPECT_EQ(timed.name(), MemoryOperation::DELETE);
    EXPECT_EQ(timed.inner(), inner);
    const DeleteRequest request{.memory_id = "m1"};
    try {
      auto result = async::run(timed.execute(request), {.virtual_time = true});
      EXPECT_EQ(result.success, c.outcome == Outcome::OK);
    } catch (const RuntimeError& error) {
      EXPECT_EQ(c.outcome, Outcome::RAISES);
    } catch (const async::CancelledError&) {
      EXPECT_EQ(c.outcome, Outcome::CANCELLED);
    }
    EXPECT_EQ(metrics->histogram("delete").count(), 1);
    ASSERT_EQ(sink->batches.size(), 1u);
    ASSERT_EQ(sink->batches[0].size(), 1u);
    const auto& point = sink->batches[0][0];
    EXPECT_EQ(point.name, "memory.operation.duration_ms");
    EXPECT_EQ(point.labels.at("operation"), "delete");
    EXPECT_EQ(point.labels.at("status"), std::string(c.status));
  }
}

TEST(InstrumentedPipeline, AFailedExportIsLoggedAndTheResultStillReturned) {
  logging::LogCapture capture;
  auto sink = std::make_shared<testing::RecordingSink>();
  sink->fail = true;
  InstrumentedPipeline timed(std::make_shared<Scripted>(Outcome::OK), nullptr, sink);
  auto result = async::run(timed.execute(DeleteRequest{}), {.virtual_time = true});
  EXPECT_TRUE(result.success);
  EXPECT_EQ(korvel::test_support::messages_from(capture, "korvel.memory.pipeline.instrumented"),
            std::vector<std::string>{"InstrumentedPipeline: export_metrics failed for delete"});
}

TEST(MemoryMetrics, HistogramsPerOperationInFirstUseOrder) {
  MemoryMetrics metrics;
  EXPECT_EQ(metrics.stats(), Value::object());
  auto& store = metrics.histogram("store");
  EXPECT_EQ(&metrics.histogram("store"), &store);
  EXPECT_EQ(store.name(), "memory.store.duration_ms");
  EXPECT_EQ(store.bounds().size(), 13u);  // the default bounds
  metrics.histogram("delete").record(3.0);
  const Value stats = metrics.stats();
  EXPECT_EQ(stats.begin().key(), "store");
  EXPECT_EQ(
      stats["store"],
      (Value{{"count", 0}, {"avg_ms", 0.0}, {"p50_ms", 0.0}, {"p95_ms", 0.0}, {"p99_ms", 0.0}}));
  EXPECT_EQ(stats["delete"]["count"], 1);
}

TEST(MemoryMetrics, RefusesBadBoundsAtConstruction) {
  EXPECT_THROW(MemoryMetrics(std::vector<double>{}), ValueError);
  EXPECT_THROW(MemoryMetrics(std::vector<double>{2.0, 1.0}), ValueError);
  EXPECT_EQ(MemoryMetrics(std::vector<double>{1.0, 2.0}).histogram("x").bounds().size(), 2u);
}

}  // namespace
}  // namespace korvel::memory::pipeline
