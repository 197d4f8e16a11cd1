#include "korvel/observability/tracing/context.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "korvel/host/enum.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/observability/collector.hpp"

namespace korvel::observability::tracing {
namespace {

// Keeps every batch it is handed.
class RecordingExporter : public exporters::TraceExporter {
 public:
  std::vector<SpanBatch> batches;
  void export_(const SpanBatch& spans) override { batches.push_back(spans); }
  void shutdown() override {}
};

struct TraceContextTest : ::testing::Test {
  std::shared_ptr<RecordingExporter> exporter = std::make_shared<RecordingExporter>();
  std::shared_ptr<ObservabilityCollector> collector = [this] {
    auto c = std::make_shared<ObservabilityCollector>(ObservabilityConfig{});
    c->add_trace_exporter(exporter);
    return c;
  }();
  TraceContext trace{"trace-1", "request-1", {.collector = collector}};
};

TEST_F(TraceContextTest, NestsSpansThroughTheStack) {
  auto root = trace.start_span("root", SpanKind::SERVER, {{"type", "chat"}});
  EXPECT_FALSE(root->parent_span_id);
  EXPECT_EQ(root->trace_id, "trace-1");
  EXPECT_EQ(root->attributes, (Value{{"type", "chat"}}));
  auto child = trace.start_span("child");
  EXPECT_EQ(child->parent_span_id, root->span_id);
  EXPECT_EQ(child->kind, SpanKind::INTERNAL);
  trace.end_span(child);
  auto sibling = trace.start_span("sibling");
  EXPECT_EQ(sibling->parent_span_id, root->span_id);

  // Ending an outer span first removes only it; the next span hangs under the inner one.
  trace.end_span(root);
  auto next = trace.start_span("next");
  EXPECT_EQ(next->parent_span_id, sibling->span_id);
  EXPECT_TRUE(next->attributes.empty());
  EXPECT_TRUE(next->attributes.is_object());
}

TEST_F(TraceContextTest, EndingStampsDurationAndExportsABatchOfOne) {
  auto span = trace.start_span("work");
  EXPECT_FALSE(span->end || span->duration);
  trace.end_span(span);
  ASSERT_EQ(exporter->batches.size(), 1u);
  ASSERT_EQ(exporter->batches[0].size(), 1u);
  EXPECT_EQ(exporter->batches[0][0], span);  // the record itself
  EXPECT_EQ(span->duration, span->end->ms_since(span->start));
  EXPECT_EQ(span->status, SpanStatus::UNSET);
  EXPECT_FALSE(span->status_message);

  trace.end_span(span);  // a second end re-stamps and re-exports
  EXPECT_EQ(exporter->batches.size(), 2u);
}

TEST_F(TraceContextTest, RecordsErrorsWithoutEnding) {
  auto span = trace.start_span("work");
  trace.record_error(span, ValueError("bad input"));
  trace.record_error(span, RuntimeError(""));
  EXPECT_EQ(span->status, SpanStatus::ERROR);
  EXPECT_EQ(span->status_message, "");
  ASSERT_EQ(span->events.size(), 2u);
  EXPECT_EQ(span->events[0].name, "exception");
  EXPECT_EQ(span->events[0].attributes,
            (Value{{"exception.type", "ValueError"}, {"exception.message", "bad input"}}));
  EXPECT_FALSE(span->end);
  EXPECT_TRUE(exporter->batches.empty());
}

TEST(TraceContext, WithoutCollectorOnlyCompletesSpans) {
  TraceContext trace("t", "r", {.conversation_id = "c"});
  auto a = trace.start_span("a");
  auto b = trace.start_span("b");
  EXPECT_NE(a->span_id, b->span_id);
  trace.end_span(a);
  EXPECT_TRUE(a->end.has_value());
  EXPECT_EQ(trace.conversation_id, "c");
  trace.trace_id = "t2";
  EXPECT_EQ(trace.start_span("c")->trace_id, "t2");
}

TEST(SpanRecords, FreshMapsAndEnumsAreNotText) {
  SpanEvent first{.name = "e", .timestamp = host::Timestamp::utc(2024, 1, 1)};
  SpanEvent second = SpanEvent{.name = "e", .timestamp = first.timestamp};
  first.attributes["k"] = 1;
  EXPECT_TRUE(second.attributes.empty());
  EXPECT_EQ(to_string(SpanKind::CLIENT), "client");
  EXPECT_EQ(to_string(SpanStatus::ERROR), "error");
}

}  // namespace
}  // namespace korvel::observability::tracing
