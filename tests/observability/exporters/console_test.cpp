#include "korvel/observability/exporters/console.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>

#include "korvel/host/json.hpp"

namespace korvel::observability::exporters {
namespace {

const host::Timestamp kStart = host::Timestamp::utc(2024, 5, 1, 12, 0, 0);

std::string captured(const std::function<void()>& write) {
  ::testing::internal::CaptureStdout();
  write();
  std::cout.flush();
  return ::testing::internal::GetCapturedStdout();
}

TEST(ConsoleExporter, WritesASpanAsOneIndentedAsciiDocument) {
  auto span = std::make_shared<tracing::Span>(
      tracing::Span{.trace_id = "t",
                    .span_id = "s",
                    .name = "caf\xc3\xa9",
                    .kind = tracing::SpanKind::CLIENT,
                    .start = kStart,
                    .end = kStart.plus_ms(1.5),
                    .duration = 1.5,
                    .status = tracing::SpanStatus::ERROR,
                    .events = {{.name = "exception", .timestamp = kStart}},
                    .token_input = 3});
  ConsoleExporter console;
  const std::string out = captured([&] { console.export_(tracing::SpanBatch{span}); });
  EXPECT_EQ(out, R"({
  "trace_id": "t",
  "span_id": "s",
  "parent_span_id": null,
  "name": "caf\u00e9",
  "kind": "client",
  "start": "2024-05-01T12:00:00+00:00",
  "end": "2024-05-01T12:00:00.001500+00:00",
  "duration": 1.5,
  "status": "error",
  "status_message": null,
  "attributes": {},
  "events": [
    {
      "name": "exception",
      "timestamp": "2024-05-01T12:00:00+00:00",
      "attributes": {}
    }
  ],
  "provider": null,
  "model": null,
  "token_input": 3,
  "token_output": null,
  "tool_name": null,
  "operation": null
}
)");
}

TEST(ConsoleExporter, WritesPointsWithFloatKeysAndAbsentBucketsAsNull) {
  metrics::MetricPoint histogram{.name = "h",
                                 .type = metrics::MetricType::HISTOGRAM,
                                 .value = 80.0,
                                 .timestamp = kStart,
                                 .labels = {{"b", "2"}, {"a", "1"}},
                                 .bucket_bounds = std::vector<double>{10.0},
                                 .bucket_counts = std::vector<long long>{1, 0},
                                 .quantile_values = metrics::Quantiles{{0.5, 5.0}}};
  metrics::MetricPoint counter{.name = "c",
                               .type = metrics::MetricType::COUNTER,
                               .value = std::numeric_limits<double>::infinity(),
                               .timestamp = kStart};
  const Value fields = internal::metric_point_fields(histogram);
  EXPECT_EQ(fields["type"], "histogram");
  EXPECT_EQ(fields["labels"].dump(), R"({"b":"2","a":"1"})");  // insertion order, not sorted
  EXPECT_EQ(fields["quantile_values"], (Value{{"0.5", 5.0}}));
  ConsoleExporter console;
  const std::string out = captured([&] { console.export_({counter}); });
  EXPECT_NE(out.find(R"("value": Infinity,)"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("labels": {},)"), std::string::npos);
  EXPECT_NE(out.find("\"quantile_values\": null\n}\n"), std::string::npos);
}

TEST(ConsoleExporter, WritesAuditEventsInFieldOrderAndNothingForAnEmptyBatch) {
  auto event = std::make_shared<audit::AuditEvent>(audit::AuditEvent{
      .event_id = "e", .event_type = "login", .timestamp = kStart, .action = "execute"});
  ConsoleExporter console;
  EXPECT_EQ(captured([&] { console.export_(audit::AuditBatch{}); }), "");
  console.shutdown();
  const std::string one = captured([&] { console.export_(audit::AuditBatch{event}); });
  const Value fields = json_loads(one);
  std::vector<std::string> keys;
  for (const auto& [key, value] : fields.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"event_id", "event_type", "timestamp", "actor_id",
                                            "actor_type", "target_type", "target_id", "action",
                                            "old_value", "new_value", "trace_id", "request_id",
                                            "conversation_id", "session_id", "ip_address",
                                            "user_agent", "metadata", "checksum"}));
  EXPECT_TRUE(one.starts_with("{\n  \"event_id\": \"e\",\n"));
  EXPECT_EQ(captured([&] { console.export_(audit::AuditBatch{event, event}); }), one + one);
}

TEST(ConsoleExporter, ShowsSecretsInFreeFormPartsRedactedAndDeclaredFieldsAsTheyAre) {
  auto span = std::make_shared<tracing::Span>(tracing::Span{
      .name = "token",
      .start = kStart,
      .status_message = "refused api_key=sk-1",
      .attributes = {{"http.url", "https://u:pw@api.example.org"}, {"auth", "Bearer t"}},
      .events = {{.name = "exception",
                  .timestamp = kStart,
                  .attributes = {{"exception.message", "password=hunter2"}}}},
      .model = "m"});
  auto event = std::make_shared<audit::AuditEvent>(
      audit::AuditEvent{.event_type = "config_changed",
                        .timestamp = kStart,
                        .action = "update",
                        .new_value = {{"api_key", "sk-2"}},
                        .metadata = {{"clientSecret", "s"}, {"actor", "ops"}}});
  ConsoleExporter console;
  const Value written_span =
      json_loads(captured([&] { console.export_(tracing::SpanBatch{span}); }));
  EXPECT_EQ(written_span["name"], "token");
  EXPECT_EQ(written_span["model"], "m");
  EXPECT_EQ(written_span["status_message"], "refused api_key=***");
  EXPECT_EQ(written_span["attributes"],
            (Value{{"http.url", "https://u:***@api.example.org"}, {"auth", "***"}}));
  EXPECT_EQ(written_span["events"][0]["attributes"]["exception.message"], "password=***");
  const Value written_event =
      json_loads(captured([&] { console.export_(audit::AuditBatch{event}); }));
  EXPECT_EQ(written_event["new_value"], (Value{{"api_key", "***"}}));
  EXPECT_EQ(written_event["metadata"], (Value{{"clientSecret", "***"}, {"actor", "ops"}}));
  EXPECT_EQ(written_event["event_type"], "config_changed");
}

}  // namespace
}  // namespace korvel::observability::exporters
