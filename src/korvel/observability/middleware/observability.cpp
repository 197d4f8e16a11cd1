#include "korvel/observability/middleware/observability.hpp"

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/cancelling.hpp"
#include "korvel/host/timestamp.hpp"
#include "korvel/host/type_ref.hpp"
#include "korvel/observability/context.hpp"
#include "korvel/observability/metrics/point.hpp"
#include "korvel/observability/tracing/context.hpp"
#include "korvel/observability/utils/id_generators.hpp"

namespace korvel::observability::middleware {

async::Task<std::any> ObservabilityMiddleware::process(std::any request,
                                                       korvel::middleware::Handler handler) {
  std::string request_id = utils::generate_request_id();
  std::string request_type(host::type_ref_of_info(request.type()).name());
  double start_ms = host::monotonic_ms();
  std::string status = "ok";
  auto scope =
      observability_context({.trace_id = utils::generate_trace_id(), .request_id = request_id});
  tracing::TraceContext trace(scope.context()->trace_id, request_id, {.collector = collector_});
  auto span = trace.start_span("http.request", tracing::SpanKind::INTERNAL,
                               Value{{"request_type", request_type}});
  std::exception_ptr failure;
  std::any result;
  async::CancelMark mark;
  try {
    result = co_await handler(std::move(request));
    trace.end_span(span);
  } catch (const std::exception& error) {
    status = "error";
    failure = std::current_exception();
    trace.record_error(span, error);
  } catch (const async::CancelledError& cancelled) {
    if (mark.caller_cancelled()) {
      record_duration(start_ms, "cancelled", request_type);
      throw;
    }
    // Nobody cancelled this pass: the continuation raised it on its own, a failure like any other
    // error (it still reaches the caller unchanged).
    status = "error";
    failure = std::current_exception();
    trace.record_error(span, cancelled);
  }
  if (failure) {
    try {
      trace.end_span(span);
    } catch (const std::exception&) {
      // The continuation's error is the one the caller must see.
    }
    record_duration(start_ms, status, request_type);
    std::rethrow_exception(failure);
  }
  record_duration(start_ms, status, request_type);
  co_return result;
}

void ObservabilityMiddleware::record_duration(double start_ms, const std::string& status,
                                              const std::string& request_type) const {
  if (!collector_) return;
  metrics::Metric metric{.name = "request.duration_ms",
                         .value = host::monotonic_ms() - start_ms,
                         .timestamp = host::now_utc(),
                         .unit = "ms"};
  metric.labels.insert_or_assign("status", status);
  metric.labels.insert_or_assign("request_type", request_type);
  collector_->export_metrics({metrics::metric_to_point(metric, metrics::MetricType::HISTOGRAM)});
}

}  // namespace korvel::observability::middleware
