// The OTLP receiver checked against a real producer: the OpenTelemetry JS SDK exports known spans
// and points to it (tests/peers/otlp/export_known.js), and the decoded trees must hold every
// field; the same spans and points sent through our own exporters must decode alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "korvel/async/async.hpp"
#include "korvel/infrastructure/process/process.hpp"
#include "korvel/observability/otel/metrics/meter_provider.hpp"
#include "korvel/observability/otel/otlp/metric_exporter.hpp"
#include "korvel/observability/otel/otlp/span_exporter.hpp"
#include "korvel/observability/otel/trace/tracer_provider.hpp"
#include "peers/otlp_peer.hpp"

namespace korvel::observability::otel {
namespace {

using test_support::peers::OtlpPeer;
using Tree = OtlpPeer::Tree;

const std::filesystem::path kScript =
    std::filesystem::path(KORVEL_OTLP_PEERS_DIR) / "export_known.js";

bool sdk_installed() {
  return std::filesystem::exists(std::filesystem::path(KORVEL_OTLP_PEERS_DIR) / "node_modules" /
                                 "@opentelemetry" / "sdk-trace");
}

int run_node_export(const std::string& origin) {
  return async::run([&]() -> async::Task<int> {
    auto node = infrastructure::process::Process::spawn(
        {"node", kScript.string(), origin},
        {.stdin_mode = infrastructure::process::Stdio::discard,
         .stdout_mode = infrastructure::process::Stdio::inherit,
         .stderr_mode = infrastructure::process::Stdio::inherit});
    co_return co_await node.wait();
  }());
}

// Hands out the ids the script gives its spans: trace 0abc...01, spans 2 then 3.
class KnownIds : public IdGenerator {
 public:
  TraceId generate_trace_id() override { return (static_cast<TraceId>(0xabc) << 64) | 1; }
  SpanId generate_span_id() override { return ++next_; }

 private:
  std::uint64_t next_ = 1;
};

// What the script exports, through our own SDK layer and OTLP exporters.
void export_known(const std::string& origin) {
  auto resource = Resource::create({{"service.name", "shop"}});
  auto tracers = std::make_shared<TracerProvider>(resource, std::make_shared<KnownIds>());
  tracers->add_span_processor(
      std::make_shared<BatchSpanProcessor>(std::make_shared<OtlpHttpSpanExporter>(
          OtlpHttpExporterOptions{.endpoint = origin + "/v1/traces"})));
  auto tracer = tracers->get_tracer("checkout");
  auto root = tracer->start_span("order", {.kind = SpanKind::SERVER, .start_ns = 1000});
  Context parent = Context::with_span(root.context());
  auto child = tracer->start_span(
      "charge",
      {.parent = &parent,
       .kind = SpanKind::CLIENT,
       .attributes = to_attributes(Value{
           {"card", "visa"}, {"retry", true}, {"amount", 42}, {"rate", 0.5}, {"tags", {"a", "b"}}}),
       .start_ns = 2000});
  child.add_event("declined", to_attributes(Value{{"code", 51}}), 2500);
  child.set_status(StatusCode::ERROR, "card declined");
  child.end(3000);
  root.end(4000);
  tracers->shutdown();

  auto reader = std::make_shared<PeriodicExportingMetricReader>(
      std::make_shared<OtlpHttpMetricExporter>(
          OtlpHttpExporterOptions{.endpoint = origin + "/v1/metrics"}),
      PeriodicReaderOptions{.export_interval_ms = 3'600'000});
  MeterProvider meters(resource, reader);
  auto meter = meters.get_meter("checkout");
  meter->create_counter("orders", "Counter for orders")->add(3, {{"route", "/buy"}});
  auto latency = meter->create_histogram("latency", "Histogram for latency");
  latency->record(12.5, {{"route", "/buy"}});
  latency->record(250, {{"route", "/buy"}});
  meter->create_observable_gauge("depth", {[] {
                                   return std::vector<Observation>{{7, {{"queue", "ingest"}}}};
                                 }},
                                 "Gauge for depth");
  meters.shutdown();
}

Tree first(const Tree& message, const char* field) {
  return message.contains(field) ? message[field][0] : Tree();
}

// The fields of a span both producers set, by name; the span flags' sampled bit only (the JS
// SDK also sets the bits that say whether the parent was remote).
Tree span_view(const Tree& span) {
  Tree events = Tree::array();
  if (span.contains("11")) {
    for (const auto& event : span["11"]) {
      events.push_back({{"time", first(event, "1")},
                        {"name", first(event, "2")},
                        {"attributes", OtlpPeer::attributes(event, "3")}});
    }
  }
  // An unset status: the JS SDK writes code 0, we write nothing; both read as 0 and "".
  Tree status = first(span, "15");
  Tree message = first(status, "2");
  Tree code = first(status, "3");
  return {{"trace_id", first(span, "1")},
          {"span_id", first(span, "2")},
          {"parent", first(span, "4")},
          {"name", first(span, "5")},
          {"kind", first(span, "6")},
          {"start", first(span, "7")},
          {"end", first(span, "8")},
          {"attributes", OtlpPeer::attributes(span, "9")},
          {"events", events},
          {"status",
           {{"message", message.is_null() ? Tree("") : message},
            {"code", code.is_null() ? Tree(0) : code}}},
          {"sampled", span.contains("16") ? first(span, "16").get<std::uint64_t>() & 1u : 0u}};
}

Tree point_view(const Tree& point, bool histogram) {
  if (!histogram) {
    Tree value = point.contains("4")
                     ? first(point, "4")
                     : Tree(static_cast<double>(first(point, "6").get<std::int64_t>()));
    return {{"attributes", OtlpPeer::attributes(point, "7")}, {"value", value}};
  }
  return {{"attributes", OtlpPeer::attributes(point, "9")},
          {"count", first(point, "4")},
          {"sum", first(point, "5")},
          {"bucket_counts", first(point, "6")},
          {"explicit_bounds", first(point, "7")},
          {"min", first(point, "11")},
          {"max", first(point, "12")}};
}

Tree metric_view(const Tree& metric) {
  Tree view = {{"name", first(metric, "1")}, {"description", first(metric, "2")}};
  for (const auto& [field, kind] : {std::pair{"5", "gauge"}, {"7", "sum"}, {"9", "histogram"}}) {
    if (!metric.contains(field)) continue;
    const auto& data = metric[field][0];
    view["kind"] = kind;
    if (data.contains("2")) view["temporality"] = first(data, "2");
    if (data.contains("3")) view["monotonic"] = first(data, "3");
    view["points"] = Tree::array();
    for (const auto& point : data["1"]) {
      view["points"].push_back(point_view(point, std::string(kind) == "histogram"));
    }
  }
  return view;
}

struct Received {
  Tree spans = Tree::array();
  Tree metrics = Tree::array();  // of the last metrics request
  Tree resource_attributes;
  std::vector<std::string> scopes;
};

Received received(const OtlpPeer& peer) {
  Received out;
  for (const auto& request : peer.requests()) {
    bool traces = request.path == "/v1/traces";
    auto tree =
        traces ? OtlpPeer::decode_traces(request.body) : OtlpPeer::decode_metrics(request.body);
    if (!traces) out.metrics = Tree::array();
    for (const auto& resource : tree["1"]) {
      out.resource_attributes = OtlpPeer::attributes(first(resource, "1"), "1");
      for (const auto& scope : resource["2"]) {
        out.scopes.push_back(first(first(scope, "1"), "1").get<std::string>());
        for (const auto& item : scope["2"]) {
          (traces ? out.spans : out.metrics)
              .push_back(traces ? span_view(item) : metric_view(item));
        }
      }
    }
  }
  // The JS SDK posts each span as it ends, so its requests may arrive in either order.
  std::sort(out.spans.begin(), out.spans.end(),
            [](const Tree& a, const Tree& b) { return a["span_id"] < b["span_id"]; });
  return out;
}

TEST(OtlpSdkCrossCheck, TheJsSdkAndOurExportersDecodeAlike) {
  if (!sdk_installed()) {
    GTEST_SKIP() << "the OpenTelemetry JS SDK is not installed under " << KORVEL_OTLP_PEERS_DIR
                 << " (npm ci of tests/peers/otlp failed or was offline)";
  }
  OtlpPeer js_peer;
  ASSERT_EQ(run_node_export(js_peer.origin()), 0);
  auto js = received(js_peer);

  EXPECT_EQ(js.resource_attributes["service.name"], "shop");
  for (const auto& scope : js.scopes) EXPECT_EQ(scope, "checkout");
  Tree expected_spans = {
      {{"trace_id", "0000000000000abc0000000000000001"},
       {"span_id", "0000000000000002"},
       {"parent", nullptr},
       {"name", "order"},
       {"kind", 2},
       {"start", 1000},
       {"end", 4000},
       {"attributes", Tree::object()},
       {"events", Tree::array()},
       {"status", {{"message", ""}, {"code", 0}}},
       {"sampled", 1}},
      {{"trace_id", "0000000000000abc0000000000000001"},
       {"span_id", "0000000000000003"},
       {"parent", "0000000000000002"},
       {"name", "charge"},
       {"kind", 3},
       {"start", 2000},
       {"end", 3000},
       {"attributes",
        {{"card", "visa"}, {"retry", true}, {"amount", 42}, {"rate", 0.5}, {"tags", {"a", "b"}}}},
       {"events", {{{"time", 2500}, {"name", "declined"}, {"attributes", {{"code", 51}}}}}},
       {"status", {{"message", "card declined"}, {"code", 2}}},
       {"sampled", 1}}};
  EXPECT_EQ(js.spans, expected_spans) << js.spans.dump(2);
  std::vector<double> bounds = {0,   5,   10,   25,   50,   75,   100,  250,
                                500, 750, 1000, 2500, 5000, 7500, 10000};
  std::vector<std::uint64_t> buckets(16, 0);
  buckets[3] = 1;  // 12.5 in (10, 25]
  buckets[7] = 1;  // 250 in (100, 250]
  Tree expected_metrics = {{{"name", "orders"},
                            {"description", "Counter for orders"},
                            {"kind", "sum"},
                            {"temporality", 2},
                            {"monotonic", 1},
                            {"points", {{{"attributes", {{"route", "/buy"}}}, {"value", 3.0}}}}},
                           {{"name", "latency"},
                            {"description", "Histogram for latency"},
                            {"kind", "histogram"},
                            {"temporality", 2},
                            {"points",
                             {{{"attributes", {{"route", "/buy"}}},
                               {"count", 2},
                               {"sum", 262.5},
                               {"bucket_counts", buckets},
                               {"explicit_bounds", bounds},
                               {"min", 12.5},
                               {"max", 250.0}}}}},
                           {{"name", "depth"},
                            {"description", "Gauge for depth"},
                            {"kind", "gauge"},
                            {"points", {{{"attributes", {{"queue", "ingest"}}}, {"value", 7.0}}}}}};
  EXPECT_EQ(js.metrics, expected_metrics) << js.metrics.dump(2);

  OtlpPeer our_peer;
  export_known(our_peer.origin());
  auto ours = received(our_peer);
  EXPECT_EQ(ours.resource_attributes, (Tree{{"service.name", "shop"}}));
  EXPECT_EQ(ours.spans, js.spans) << ours.spans.dump(2);
  EXPECT_EQ(ours.metrics, js.metrics) << ours.metrics.dump(2);
}

}  // namespace
}  // namespace korvel::observability::otel
