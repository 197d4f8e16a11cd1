// Costs of OpenTelemetry export.
//
// BM_DeriveIds derives a span's trace, span and parent ids. BM_OTelTraceExport replays one span
// (five attributes, one event) into the batch queue. BM_OtlpEncodeTraces encodes 512 spans as an
// OTLP body. BM_OtlpExportLoopback sends a 512-span body to a loopback receiver through the OTLP
// sender; BM_BarePostLoopback, its floor, posts the same body with the bare HTTP client.
// BM_OTelGaugePoint records one gauge point with three labels. BM_ObservabilityMiddlewarePass is
// one middleware pass around an empty continuation, with a collector over in-memory exporters.
#include <benchmark/benchmark.h>

#include "korvel/async/async.hpp"
#include "korvel/core/types.hpp"
#include "korvel/host/ids.hpp"
#include "korvel/infrastructure/http/client.hpp"
#include "korvel/observability/exporters/otel.hpp"
#include "korvel/observability/middleware/observability.hpp"
#include "korvel/observability/otel/metrics/meter_provider.hpp"
#include "korvel/observability/otel/otlp/http_sender.hpp"
#include "korvel/observability/otel/otlp/trace_encoder.hpp"
#include "korvel/observability/otel/trace/span_exporter.hpp"
#include "peers/otlp_peer.hpp"

namespace {

namespace ko = korvel::observability;
namespace ex = korvel::observability::exporters;
namespace otel = korvel::observability::otel;

class DiscardSpans : public otel::SpanExporter {
 public:
  bool export_(const std::vector<otel::SpanData>&) override { return true; }
  void shutdown() override {}
};

std::shared_ptr<ko::tracing::Span> sample_span() {
  auto span = std::make_shared<ko::tracing::Span>(
      ko::tracing::Span{.trace_id = korvel::uuid4(),
                        .span_id = korvel::uuid4(),
                        .parent_span_id = korvel::uuid4(),
                        .name = "llm.generate",
                        .kind = ko::tracing::SpanKind::CLIENT,
                        .start = korvel::host::Timestamp::from_epoch_us(1'734'600'000'000'000),
                        .end = korvel::host::Timestamp::from_epoch_us(1'734'600'000'250'000),
                        .attributes = korvel::Value{{"model", "m-large"},
                                                    {"provider", "acme"},
                                                    {"tokens", 512},
                                                    {"temperature", 0.7},
                                                    {"stream", false}}});
  span->events.push_back(
      {.name = "first_token",
       .timestamp = korvel::host::Timestamp::from_epoch_us(1'734'600'000'100'000),
       .attributes = korvel::Value{{"latency_ms", 100.0}}});
  return span;
}

void BM_DeriveIds(benchmark::State& state) {
  auto span = sample_span();
  for (auto _ : state) {
    benchmark::DoNotOptimize(ex::derive_trace_id(span->trace_id));
    benchmark::DoNotOptimize(ex::derive_span_id(span->span_id));
    benchmark::DoNotOptimize(ex::derive_span_id(*span->parent_span_id));
  }
}
BENCHMARK(BM_DeriveIds);

void BM_OTelTraceExport(benchmark::State& state) {
  ex::OTelTraceExporter exporter("bench", {.span_exporter = std::make_shared<DiscardSpans>()});
  ko::tracing::SpanBatch batch{sample_span()};
  for (auto _ : state) exporter.export_(batch);
  exporter.shutdown();
}
BENCHMARK(BM_OTelTraceExport);

std::vector<otel::SpanData> replayed_spans(std::size_t count) {
  auto memory = std::make_shared<otel::InMemorySpanExporter>();
  ex::OTelTraceExporter exporter("bench", {.span_exporter = memory});
  ko::tracing::SpanBatch batch;
  for (std::size_t i = 0; i < count; ++i) batch.push_back(sample_span());
  exporter.export_(batch);
  exporter.shutdown();
  return memory->finished_spans();
}

void BM_OtlpEncodeTraces(benchmark::State& state) {
  auto spans = replayed_spans(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(otel::internal::encode_trace_request(spans));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OtlpEncodeTraces)->Arg(512);

void BM_OtlpExportLoopback(benchmark::State& state) {
  korvel::test_support::peers::OtlpPeer peer;
  peer.forget_requests();
  peer.skip_decoding();
  auto body = otel::internal::encode_trace_request(replayed_spans(512));
  otel::internal::OtlpSendOptions options{.url = peer.origin() + "/v1/traces"};
  for (auto _ : state) {
    if (!otel::internal::post_otlp(options, body)) state.SkipWithError("refused");
  }
  state.counters["body_bytes"] = static_cast<double>(body.size());
}
BENCHMARK(BM_OtlpExportLoopback)->Arg(512)->UseRealTime();

korvel::async::Task<int> bare_post(std::string url, std::string body) {
  korvel::infrastructure::http::HttpClient client;
  korvel::infrastructure::http::HttpRequest request{.method = "POST", .url = url, .body = body};
  request.headers.add("Content-Type", "application/x-protobuf");
  auto response = co_await client.request(std::move(request));
  co_return response.status;
}

void BM_BarePostLoopback(benchmark::State& state) {
  korvel::test_support::peers::OtlpPeer peer;
  peer.forget_requests();
  peer.skip_decoding();
  auto body = otel::internal::encode_trace_request(replayed_spans(512));
  korvel::async::DefaultEventLoop loop;
  for (auto _ : state) {
    if (loop.run_until_complete(bare_post(peer.origin() + "/v1/traces", body)) != 200) {
      state.SkipWithError("refused");
    }
  }
}
BENCHMARK(BM_BarePostLoopback)->Arg(512)->UseRealTime();

void BM_OTelGaugePoint(benchmark::State& state) {
  auto reader = std::make_shared<otel::InMemoryMetricReader>();
  ex::OTelMetricsExporter exporter("bench", {.metric_reader = reader});
  ko::metrics::MetricPoint point{
      .name = "queue.depth", .type = ko::metrics::MetricType::GAUGE, .value = 3};
  point.labels.insert_or_assign("queue", "ingest");
  point.labels.insert_or_assign("region", "eu");
  point.labels.insert_or_assign("tier", "gold");
  std::vector<ko::metrics::MetricPoint> batch{point};
  for (auto _ : state) exporter.export_(batch);
  exporter.shutdown();
}
BENCHMARK(BM_OTelGaugePoint);

class DropSpans : public ex::TraceExporter, public ex::MetricsExporter {
 public:
  void export_(const ko::tracing::SpanBatch& spans) override { count += spans.size(); }
  void export_(const std::vector<ko::metrics::MetricPoint>& points) override {
    count += points.size();
  }
  void shutdown() override {}
  std::size_t count = 0;
};

korvel::async::Task<std::any> empty_continuation(std::any) { co_return std::any(); }

korvel::async::Task<void> passes(ko::middleware::ObservabilityMiddleware& layer,
                                 benchmark::State& state) {
  for (auto _ : state) co_await layer.process(korvel::core::ToolCall{}, empty_continuation);
}

void BM_ObservabilityMiddlewarePass(benchmark::State& state) {
  auto sink = std::make_shared<DropSpans>();
  auto collector = std::make_shared<ko::ObservabilityCollector>(ko::ObservabilityConfig{});
  collector->add_trace_exporter(sink);
  collector->add_metrics_exporter(sink);
  ko::middleware::ObservabilityMiddleware layer(collector);
  korvel::async::run(passes(layer, state));
}
BENCHMARK(BM_ObservabilityMiddlewarePass);

}  // namespace
