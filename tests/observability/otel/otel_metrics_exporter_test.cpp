#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "korvel/host/errors.hpp"
#include "korvel/logging/capture.hpp"
#include "korvel/observability/exporters/otel.hpp"
#include "korvel/observability/otel/metrics/meter_provider.hpp"
#include "peers/otlp_peer.hpp"

namespace korvel::observability::exporters {
namespace {

using metrics::Labels;
using metrics::MetricPoint;
using metrics::MetricType;

Labels labels(std::initializer_list<std::pair<std::string, std::string>> pairs) {
  Labels out;
  for (const auto& [k, v] : pairs) out.insert_or_assign(k, v);
  return out;
}

MetricPoint point(std::string name, MetricType type, double value, Labels l = {}) {
  return {.name = std::move(name), .type = type, .value = value, .labels = std::move(l)};
}

struct Fixture {
  std::shared_ptr<otel::InMemoryMetricReader> reader =
      std::make_shared<otel::InMemoryMetricReader>();
  OTelMetricsExporter exporter{"svc", {.endpoint = "http://0.0.0.0:1", .metric_reader = reader}};
  const otel::MetricData* find(const otel::MetricsData& data, const std::string& name,
                               otel::InstrumentKind kind) {
    for (const auto& metric : data.metrics) {
      if (metric.name == name && metric.kind == kind) return &metric;
    }
    return nullptr;
  }
};

TEST(OTelMetricsExporter, CountersAndHistogramsAggregatePerLabelSet) {
  Fixture f;
  f.exporter.export_({});
  EXPECT_TRUE(f.reader->collect().metrics.empty());
  f.exporter.export_({point("hits", MetricType::COUNTER, 1, labels({{"a", "1"}})),
                      point("hits", MetricType::COUNTER, 2, labels({{"a", "2"}})),
                      point("hits", MetricType::COUNTER, 3, labels({{"a", "1"}})),
                      point("hits", MetricType::HISTOGRAM, 7),
                      point("hits", MetricType::HISTOGRAM, 30),
                      point("quantiles", MetricType::SUMMARY, 5)});
  auto data = f.reader->collect();
  EXPECT_EQ(data.scope, "svc");
  EXPECT_EQ(data.metrics.size(), 2u);
  auto* counter = f.find(data, "hits", otel::InstrumentKind::COUNTER);
  ASSERT_NE(counter, nullptr);
  EXPECT_EQ(counter->description, "Counter for hits");
  ASSERT_EQ(counter->numbers.size(), 2u);
  EXPECT_EQ(counter->numbers[0].value, 4);
  EXPECT_EQ(counter->numbers[1].value, 2);
  EXPECT_EQ(counter->numbers[1].attributes, (otel::Attributes{{"a", "2"}}));
  auto* histogram = f.find(data, "hits", otel::InstrumentKind::HISTOGRAM);
  ASSERT_NE(histogram, nullptr);
  EXPECT_EQ(histogram->description, "Histogram for hits");
  ASSERT_EQ(histogram->histograms.size(), 1u);
  const auto& h = histogram->histograms[0];
  EXPECT_EQ(h.count, 2u);
  EXPECT_EQ(h.sum, 37);
  EXPECT_EQ(h.min, 7);
  EXPECT_EQ(h.max, 30);
  EXPECT_EQ(h.bucket_counts[2], 1u);  // (5, 10]
  EXPECT_EQ(h.bucket_counts[4], 1u);  // (25, 50]
}

TEST(OTelMetricsExporter, GaugesReportTheLatestValueOfEveryLabelSetEverSeen) {
  Fixture f;
  f.exporter.export_({point("load", MetricType::GAUGE, 1, labels({{"a", "1"}, {"b", "2"}})),
                      point("load", MetricType::GAUGE, 5, labels({{"c", "3"}}))});
  f.exporter.export_({point("load", MetricType::GAUGE, 2, labels({{"b", "2"}, {"a", "1"}})),
                      point("load", MetricType::GAUGE, 9), point("load", MetricType::GAUGE, 10)});
  for (int collection = 0; collection < 2; ++collection) {
    SCOPED_TRACE(collection);
    auto data = f.reader->collect();
    auto* gauge = f.find(data, "load", otel::InstrumentKind::GAUGE);
    ASSERT_NE(gauge, nullptr);
    EXPECT_EQ(gauge->description, "Gauge for load");
    ASSERT_EQ(gauge->numbers.size(), 3u);
    EXPECT_EQ(gauge->numbers[0].value, 2);
    EXPECT_EQ(gauge->numbers[0].attributes, (otel::Attributes{{"b", "2"}, {"a", "1"}}));
    EXPECT_EQ(gauge->numbers[1].value, 5);
    EXPECT_EQ(gauge->numbers[2].value, 10);
    EXPECT_TRUE(gauge->numbers[2].attributes.empty());
  }
}

TEST(OTelMetricsExporter, CollectionsOnAnotherThreadSeeWholeEntries) {
  Fixture f;
  std::atomic<bool> done = false;
  std::atomic<int> torn = 0;
  std::thread collector([&] {
    while (!done) {
      auto data = f.reader->collect();
      for (const auto& metric : data.metrics) {
        for (const auto& number : metric.numbers) {
          if (std::to_string(static_cast<int>(number.value)) !=
              number.attributes.at(0).second.get<std::string>()) {
            ++torn;
          }
        }
      }
    }
  });
  for (int i = 0; i < 2000; ++i) {
    auto k = std::to_string(i % 7);
    f.exporter.export_(
        {point("g" + std::to_string(i % 3), MetricType::GAUGE, i % 7, labels({{"k", k}}))});
  }
  done = true;
  collector.join();
  EXPECT_EQ(torn, 0);
}

TEST(OTelMetricsExporter, ShutdownSendsALastCollectionToTheReceiver) {
  test_support::peers::OtlpPeer peer;
  {
    OTelMetricsExporter exporter("svc", {.endpoint = peer.origin() + "/v1/metrics",
                                         .headers = std::vector<Header>{{"x-team", "obs"}},
                                         .export_interval_ms = 3'600'000});
    exporter.export_({point("hits", MetricType::COUNTER, 2, labels({{"a", "1"}})),
                      point("lat", MetricType::HISTOGRAM, 12.5),
                      point("load", MetricType::GAUGE, 0.75)});
    exporter.shutdown();
  }
  auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("x-team"), "obs");
  auto tree = test_support::peers::OtlpPeer::decode_metrics(requests[0].body);
  auto scope = tree["1"][0]["2"][0];
  EXPECT_EQ(scope["1"][0]["1"][0], "svc");
  ASSERT_EQ(scope["2"].size(), 3u);
  auto sum = scope["2"][0];
  EXPECT_EQ(sum["1"][0], "hits");
  EXPECT_EQ(sum["7"][0]["1"][0]["4"][0], 2.0);
  EXPECT_EQ(sum["7"][0]["2"][0], 2);  // cumulative
  EXPECT_EQ(sum["7"][0]["3"][0], 1);  // monotonic
  auto histogram = scope["2"][1]["9"][0]["1"][0];
  EXPECT_EQ(histogram["4"][0], 1u);
  EXPECT_EQ(histogram["5"][0], 12.5);
  EXPECT_EQ(histogram["7"][0].size(), 15u);
  EXPECT_EQ(histogram["6"][0].size(), 16u);
  EXPECT_EQ(histogram["11"][0], 12.5);
  EXPECT_EQ(scope["2"][2]["5"][0]["1"][0]["4"][0], 0.75);
}

TEST(OTelMetricsExporter, ALabelThatIsNotUtf8TravelsRepairedWithTheRestOfTheBatch) {
  test_support::peers::OtlpPeer peer;  // refuses a body whose strings are not UTF-8
  const std::string bad = "c\xe9MK";
  const std::string repaired = "c\uFFFDMK";
  {
    OTelMetricsExporter exporter(
        "svc", {.endpoint = peer.origin() + "/v1/metrics", .export_interval_ms = 3'600'000});
    exporter.export_({point("hits", MetricType::COUNTER, 1, labels({{"who", bad}})),
                      point("hits", MetricType::COUNTER, 2, labels({{"who", "c\xffMK"}})),
                      point("lat", MetricType::HISTOGRAM, 12.5, labels({{bad, "x"}})),
                      point("load", MetricType::GAUGE, 0.75, labels({{"who", bad}})),
                      point(bad, MetricType::COUNTER, 3)});
    exporter.shutdown();
  }
  auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 1u);
  auto scope = test_support::peers::OtlpPeer::decode_metrics(requests[0].body)["1"][0]["2"][0];
  ASSERT_EQ(scope["2"].size(), 4u);
  using test_support::peers::OtlpPeer;
  // Labels that differ only in their ill-formed bytes travel alike: one series.
  const auto& hits = scope["2"][0]["7"][0]["1"];
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(OtlpPeer::attributes(hits[0], "7"), (OtlpPeer::Tree{{"who", repaired}}));
  EXPECT_EQ(hits[0]["4"][0], 3.0);
  EXPECT_EQ(OtlpPeer::attributes(scope["2"][1]["9"][0]["1"][0], "9"),
            (OtlpPeer::Tree{{repaired, "x"}}));
  EXPECT_EQ(OtlpPeer::attributes(scope["2"][2]["5"][0]["1"][0], "7"),
            (OtlpPeer::Tree{{"who", repaired}}));
  EXPECT_EQ(scope["2"][3]["1"][0], repaired);
}

TEST(OTelSetup, EndpointsResolveFromTheEntryThenTheFallback) {
  struct Case {
    std::optional<std::string> entry;
    std::optional<std::string> fallback;
    std::optional<std::string> traces;
    std::optional<std::string> metrics;
  };
  std::vector<Case> cases = {
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"", "http://b:4318", "http://b:4318/v1/traces", "http://b:4318/v1/metrics"},
      {std::nullopt, "http://b:4318", "http://b:4318/v1/traces", "http://b:4318/v1/metrics"},
      {"http://a:1///", "http://b", "http://a:1/v1/traces", "http://a:1/v1/metrics"},
      {"http://a/v1/traces/", {}, "http://a/v1/traces", "http://a/v1/traces/v1/metrics"},
      {"http://a/v1/metrics", {}, "http://a/v1/metrics/v1/traces", "http://a/v1/metrics"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry.value_or("<none>"));
    ObservabilityConfig config{.otel_endpoint = c.fallback};
    config.exporters.insert_or_assign("otel", ExporterConfig{.type = "otlp", .endpoint = c.entry});
    auto [traces, metrics] = resolve_endpoints(config);
    EXPECT_EQ(traces, c.traces);
    EXPECT_EQ(metrics, c.metrics);
  }
  auto [traces, metrics] = resolve_endpoints(ObservabilityConfig{});
  EXPECT_EQ(traces, std::nullopt);
  EXPECT_EQ(metrics, std::nullopt);
}

TEST(OTelSetup, HeadersTravelFromAMapOrFromTheOTelTextForm) {
  struct Case {
    Value headers;
    std::string expected;  // the x-n header the receiver saw
  };
  for (const auto& c :
       {Case{Value{{"x-n", 5}}, "5"}, Case{Value{{"x-n", "v"}}, "v"}, Case{"x-n=v", "v"},
        Case{" other=1 , x-n = Bearer%20a%2Cb=c ,", "Bearer a,b=c"}, Case{"x-n=100%", "100%"},
        // Written as a YAML block: one header per line, the text ending in a line break.
        Case{"x-n=v\n", "v"}, Case{"other=1\nx-n=v\n", "v"}, Case{"other=1\r\n\tx-n = v \r\n", "v"},
        Case{"x-n=v\rother=1", "v"},
        // An empty value, or one of '=' alone, is sent as written.
        Case{"x-n=", ""}, Case{"other=\nx-n==", "="}, Case{"x-n = = ,other=1", "="}}) {
    SCOPED_TRACE(c.headers.dump());
    test_support::peers::OtlpPeer peer;
    ObservabilityConfig config{.metrics_interval = 3'600'000, .otel_name = "named"};
    ExporterConfig entry{.type = "otlp", .endpoint = peer.origin()};
    entry.options.insert_or_assign("headers", c.headers);
    config.exporters.insert_or_assign("otel", entry);
    auto [traces, metrics] = create_otel_exporters(config);
    EXPECT_EQ(traces->service_name, "named");
    EXPECT_EQ(metrics->service_name, "named");
    auto span = std::make_shared<tracing::Span>(tracing::Span{.trace_id = "t", .span_id = "s"});
    traces->export_({span});
    traces->shutdown();
    metrics->shutdown();
    auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/v1/traces");
    EXPECT_EQ(requests[0].header("x-n"), c.expected);
  }
}

// Headers the exporters cannot read are refused, naming the key but not the text (it holds
// credentials): exports would otherwise go without them.
TEST(OTelSetup, HeadersThatCannotBeReadAreRefused) {
  // A name that is no header name is most often a credential written in another form.
  for (const Value& headers :
       {Value::array({Value::array({"x-n", "v"})}), Value(5), Value("Bearer sk-secret"),
        Value("=sk-secret"), Value("Authorization: Bearer sk-secret=="),
        Value("x-n=v,sk-secret x="), Value("sk-secret\u00e9=v"),
        // A credential written alone on a line of its own.
        Value("x-n=v\nc2stc2VjcmV0"),
        // Values the HTTP client would refuse at every export.
        Value("x-n=sk-secret%0Ax"), Value("x-n=sk-secret%0D%0A"), Value("x-n=sk-secret%00")}) {
    SCOPED_TRACE(headers.dump());
    ObservabilityConfig config;
    ExporterConfig entry{.type = "otlp", .endpoint = "http://127.0.0.1:9"};
    entry.options.insert_or_assign("headers", headers);
    config.exporters.insert_or_assign("otel", entry);
    try {
      create_otel_exporters(config);
      ADD_FAILURE() << "accepted";
    } catch (const host::Exception& e) {
      const std::string message = e.what();
      EXPECT_TRUE(message.starts_with("observability.exporters.otel.options.headers ")) << message;
      EXPECT_EQ(message.find("sk-secret"), std::string::npos) << message;
      EXPECT_EQ(message.find("c2stc2VjcmV0"), std::string::npos) << message;
    }
  }
}

// Text headers are read with a warning, and no part of the text reaches it: a credential can
// pass for a name, as one written alone does, its base64 padding read as the separator.
TEST(OTelSetup, TextHeadersAreReadWithAWarningThatShowsNoneOfThem) {
  for (const char* text : {"x-c2stc2VjcmV0=v1,x-tenant=sk-secret",
                           "c2stc2VjcmV0=", "x-tenant=sk-secret\nc2stc2VjcmV0=="}) {
    SCOPED_TRACE(text);
    logging::LogCapture capture(logging::Level::DEBUG);
    ObservabilityConfig config;
    ExporterConfig entry{.type = "otlp", .endpoint = "http://127.0.0.1:9"};
    entry.options.insert_or_assign("headers", text);
    config.exporters.insert_or_assign("otel", entry);
    auto [traces, metrics] = create_otel_exporters(config);
    traces->shutdown();
    metrics->shutdown();
    bool warned = false;
    for (const auto& record : capture.records()) {
      EXPECT_EQ(record.message.find("c2stc2VjcmV0"), std::string::npos) << record.message;
      EXPECT_EQ(record.message.find("sk-secret"), std::string::npos) << record.message;
      warned = warned || record.message.find("options.headers is text") != std::string::npos;
    }
    EXPECT_TRUE(warned);
  }
}

}  // namespace
}  // namespace korvel::observability::exporters
