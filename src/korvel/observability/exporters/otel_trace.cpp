#include <cstring>

#include "korvel/build_options.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/ids.hpp"
#include "korvel/observability/exporters/otel.hpp"

#if KORVEL_WITH_OTEL
#include "korvel/observability/otel/otlp/span_exporter.hpp"
#include "korvel/observability/otel/trace/tracer_provider.hpp"
#endif

namespace korvel::observability::exporters {

namespace internal {
void require_otel(bool available) {
  if (!available) throw RuntimeError(std::string(OTEL_INSTALL_HINT));
}
namespace {
template <class T>
T leading_bytes(const std::array<std::uint8_t, 32>& digest) {
  T id = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) id = (id << 8) | digest[i];
  return id == 0 ? 1 : id;
}
}  // namespace

unsigned __int128 trace_id_from_digest(const std::array<std::uint8_t, 32>& digest) {
  return leading_bytes<unsigned __int128>(digest);
}

std::uint64_t span_id_from_digest(const std::array<std::uint8_t, 32>& digest) {
  return leading_bytes<std::uint64_t>(digest);
}
}  // namespace internal

unsigned __int128 derive_trace_id(std::string_view value) {
  return internal::trace_id_from_digest(host::sha256_digest(value));
}

std::uint64_t derive_span_id(std::string_view value) {
  return internal::span_id_from_digest(host::sha256_digest(value));
}

std::int64_t to_unix_ns(const host::Timestamp& moment) { return moment.epoch_us() * 1000; }

#if KORVEL_WITH_OTEL

namespace {

otel::SpanKind convert_kind(tracing::SpanKind kind) {
  switch (kind) {
    case tracing::SpanKind::CLIENT:
      return otel::SpanKind::CLIENT;
    case tracing::SpanKind::SERVER:
      return otel::SpanKind::SERVER;
    case tracing::SpanKind::PRODUCER:
      return otel::SpanKind::PRODUCER;
    case tracing::SpanKind::CONSUMER:
      return otel::SpanKind::CONSUMER;
    default:
      return otel::SpanKind::INTERNAL;
  }
}

}  // namespace

struct OTelTraceExporter::Impl {
  std::shared_ptr<SeededIdGenerator> id_generator;
  std::shared_ptr<otel::TracerProvider> provider;
  std::shared_ptr<otel::Tracer> tracer;
};

OTelTraceExporter::OTelTraceExporter(std::string name, OTelTraceExporterOptions options) {
  require_otel();
  service_name = std::move(name);
  auto span_exporter = options.span_exporter;
  if (!span_exporter) {
    span_exporter = std::make_shared<otel::OtlpHttpSpanExporter>(
        otel::OtlpHttpExporterOptions{.endpoint = options.endpoint, .headers = options.headers});
  }
  impl_ = std::make_unique<Impl>();
  impl_->id_generator = std::make_shared<SeededIdGenerator>();
  impl_->provider = std::make_shared<otel::TracerProvider>(
      otel::Resource::create({{"service.name", service_name}}), impl_->id_generator);
  impl_->provider->add_span_processor(std::make_shared<otel::BatchSpanProcessor>(span_exporter));
  impl_->tracer = impl_->provider->get_tracer(service_name);
}

OTelTraceExporter::~OTelTraceExporter() = default;

void OTelTraceExporter::export_(const tracing::SpanBatch& spans) {
  for (const auto& span : spans) {
    if (!span) throw ValueError("a span batch must not hold a null span");
    auto trace_id = derive_trace_id(span->trace_id);
    std::optional<otel::Context> parent;
    if (span->parent_span_id && !span->parent_span_id->empty()) {
      parent = otel::Context::with_span({.trace_id = trace_id,
                                         .span_id = derive_span_id(*span->parent_span_id),
                                         .remote = false,
                                         .trace_flags = otel::TRACE_FLAG_SAMPLED});
    }
    impl_->id_generator->seed(trace_id, derive_span_id(span->span_id));
    auto started =
        impl_->tracer->start_span(span->name, {.parent = parent ? &*parent : nullptr,
                                               .kind = convert_kind(span->kind),
                                               .attributes = otel::to_attributes(span->attributes),
                                               .start_ns = to_unix_ns(span->start)});
    if (span->status == tracing::SpanStatus::ERROR) {
      started.set_status(otel::StatusCode::ERROR, span->status_message.value_or(""));
    } else {
      started.set_status(otel::StatusCode::OK);
    }
    for (const auto& event : span->events) {
      started.add_event(event.name, otel::to_attributes(event.attributes),
                        to_unix_ns(event.timestamp));
    }
    if (span->end) {
      started.end(to_unix_ns(*span->end));
    } else {
      started.end();
    }
  }
}

void OTelTraceExporter::shutdown() { impl_->provider->shutdown(); }

#else

struct OTelTraceExporter::Impl {};
OTelTraceExporter::OTelTraceExporter(std::string, OTelTraceExporterOptions) { require_otel(); }
OTelTraceExporter::~OTelTraceExporter() = default;
void OTelTraceExporter::export_(const tracing::SpanBatch&) { require_otel(); }
void OTelTraceExporter::shutdown() {}

#endif

}  // namespace korvel::observability::exporters
