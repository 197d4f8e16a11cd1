#include <gtest/gtest.h>

#include <memory>

#include "korvel/async/async.hpp"
#include "korvel/core/types.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/observability/context.hpp"
#include "korvel/observability/middleware/observability.hpp"
#include "korvel/runtime/agent/contracts.hpp"
#include "support/handled_cancel.hpp"
#include "support/own_cancellation.hpp"

namespace korvel::observability::middleware {
namespace {

// Keeps what the collector hands over, in arrival order.
struct Recorder : exporters::TraceExporter, exporters::MetricsExporter {
  std::vector<std::string> order;
  std::vector<tracing::Span> spans;
  std::vector<metrics::MetricPoint> points;
  void export_(const tracing::SpanBatch& batch) override {
    for (const auto& span : batch) {
      order.push_back("span");
      spans.push_back(*span);
    }
  }
  void export_(const std::vector<metrics::MetricPoint>& batch) override {
    for (const auto& point : batch) {
      order.push_back("point");
      points.push_back(point);
    }
  }
  void shutdown() override {}
};

struct Fixture {
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  std::shared_ptr<ObservabilityCollector> collector =
      std::make_shared<ObservabilityCollector>(ObservabilityConfig{});
  ObservabilityMiddleware layer{collector};
  Fixture() {
    collector->add_trace_exporter(recorder);
    collector->add_metrics_exporter(recorder);
  }
};

async::Task<std::any> answer(std::any request) {
  auto context = get_current_context();
  co_return std::any(std::make_pair(context->trace_id, context->request_id.value_or("")));
}

async::Task<std::any> fail(std::any) {
  throw ValueError("boom");
  co_return std::any();
}

async::Task<std::any> forever(std::any) {
  co_await async::sleep(1e9);
  co_return std::any();
}

async::Task<std::any> stop_own_worker(std::any) {
  co_await test_support::stop_own_worker();
  co_return std::any();
}

async::Task<std::any> slow(std::any) {
  co_await async::sleep(250);
  co_return std::any(1);
}

TEST(ObservabilityMiddleware, APassIsOneSpanThenOneDurationInAFreshContext) {
  Fixture f;
  ObservabilityMiddleware bare;
  core::ToolCall call{.id = "c1", .name = "search"};
  using Ids = std::pair<std::string, std::string>;
  auto [first, second, without] = async::run([&]() -> async::Task<std::tuple<Ids, Ids, Ids>> {
    auto a = std::any_cast<Ids>(co_await f.layer.process(call, answer));
    auto b = std::any_cast<Ids>(co_await f.layer.process(call, answer));
    auto c = std::any_cast<Ids>(co_await bare.process(runtime::agent::AgentRequest{}, answer));
    EXPECT_EQ(get_current_context(), nullptr);
    co_return std::tuple{a, b, c};
  }());
  EXPECT_NE(first.first, second.first);
  EXPECT_NE(first.second, second.second);
  EXPECT_FALSE(without.first.empty());
  EXPECT_EQ(f.recorder->order, (std::vector<std::string>{"span", "point", "span", "point"}));
  const auto& span = f.recorder->spans[0];
  EXPECT_EQ(span.name, "http.request");
  EXPECT_EQ(span.trace_id, first.first);
  EXPECT_EQ(span.parent_span_id, std::nullopt);
  EXPECT_EQ(span.status, tracing::SpanStatus::UNSET);
  EXPECT_EQ(span.attributes, (Value{{"request_type", "ToolCall"}}));
  const auto& point = f.recorder->points[0];
  EXPECT_EQ(point.name, "request.duration_ms");
  EXPECT_EQ(point.type, metrics::MetricType::HISTOGRAM);
  EXPECT_EQ(point.labels.at("status"), "ok");
  EXPECT_EQ(point.labels.at("request_type"), "ToolCall");
}

TEST(ObservabilityMiddleware, AnErrorIsRecordedOnTheSpanAndPassedOn) {
  Fixture f;
  EXPECT_THROW(
      {
        try {
          async::run(f.layer.process(runtime::agent::AgentRequest{}, fail));
        } catch (const ValueError& error) {
          EXPECT_STREQ(error.what(), "boom");
          throw;
        }
      },
      ValueError);
  ASSERT_EQ(f.recorder->spans.size(), 1u);
  const auto& span = f.recorder->spans[0];
  EXPECT_EQ(span.status, tracing::SpanStatus::ERROR);
  EXPECT_EQ(span.status_message, "boom");
  EXPECT_EQ(span.attributes, (Value{{"request_type", "AgentRequest"}}));
  ASSERT_EQ(span.events.size(), 1u);
  EXPECT_EQ(span.events[0].name, "exception");
  EXPECT_EQ(span.events[0].attributes,
            (Value{{"exception.type", "ValueError"}, {"exception.message", "boom"}}));
  EXPECT_EQ(f.recorder->order, (std::vector<std::string>{"span", "point"}));
  EXPECT_EQ(f.recorder->points[0].labels.at("status"), "error");
}

TEST(ObservabilityMiddleware, ACancelledPassExportsNoSpanAndRecordsItsDurationAsCancelled) {
  Fixture f;
  async::run(
      [&]() -> async::Task<void> {
        auto handle = async::spawn(f.layer.process(core::ToolCall{}, forever));
        co_await async::sleep(10);
        handle.cancel();
        EXPECT_THROW(co_await handle, async::CancelledError);
      }(),
      {.virtual_time = true});
  EXPECT_TRUE(f.recorder->spans.empty());
  ASSERT_EQ(f.recorder->points.size(), 1u);
  EXPECT_EQ(f.recorder->points[0].labels.at("status"), "cancelled");

  // So it is for a caller that handled a cancel of its own before, at once.
  Fixture handled;
  EXPECT_TRUE(async::run(test_support::cancelled_at_once_after_a_handled_cancel(
                             handled.layer.process(core::ToolCall{}, forever), 10),
                         {.virtual_time = true}));
  EXPECT_TRUE(handled.recorder->spans.empty());
  ASSERT_EQ(handled.recorder->points.size(), 1u);
  EXPECT_EQ(handled.recorder->points[0].labels.at("status"), "cancelled");
}

// Nobody cancelled the pass: the continuation's own CancelledError is recorded as its error, and
// the caller still receives it (the control beside it: the caller's cancel above).
TEST(ObservabilityMiddleware, AContinuationsOwnCancelledErrorIsRecordedAsAnError) {
  // Whatever the caller handled before.
  for (const bool handled_before : {false, true}) {
    SCOPED_TRACE(handled_before ? "caller that handled a cancel before" : "fresh caller");
    Fixture f;
    EXPECT_THROW(async::run(test_support::by_caller(
                     handled_before, f.layer.process(core::ToolCall{}, stop_own_worker))),
                 async::CancelledError);
    ASSERT_EQ(f.recorder->spans.size(), 1u);
    const auto& span = f.recorder->spans[0];
    EXPECT_EQ(span.status, tracing::SpanStatus::ERROR);
    ASSERT_EQ(span.events.size(), 1u);
    EXPECT_EQ(span.events[0].attributes,
              (Value{{"exception.type", "CancelledError"}, {"exception.message", ""}}));
    EXPECT_EQ(f.recorder->order, (std::vector<std::string>{"span", "point"}));
    EXPECT_EQ(f.recorder->points[0].labels.at("status"), "error");
  }
}

TEST(ObservabilityMiddleware, DurationsAreMilliseconds) {
  Fixture f;
  async::run(
      [&]() -> async::Task<void> {
        host::set_monotonic_clock([] { return async::current_loop().time(); });
        co_await f.layer.process(core::ToolCall{}, slow);
        host::set_monotonic_clock({});
      }(),
      {.virtual_time = true});
  ASSERT_EQ(f.recorder->points.size(), 1u);
  EXPECT_GE(f.recorder->points[0].value, 250.0);
  EXPECT_LT(f.recorder->points[0].value, 1000.0);
}

}  // namespace
}  // namespace korvel::observability::middleware
