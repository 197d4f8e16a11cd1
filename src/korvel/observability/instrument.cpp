#include "korvel/observability/instrument.hpp"

#include "korvel/host/text.hpp"
#include "korvel/observability/internal/warnings.hpp"
#include "korvel/observability/metrics/point.hpp"
#include "korvel/observability/utils/time_utils.hpp"

namespace korvel::observability {

metrics::MetricPoint duration_point(const std::string& name, double duration_ms,
                                    DurationPointOptions options) {
  metrics::Metric metric{.name = name,
                         .value = duration_ms,
                         .timestamp = options.timestamp.value_or(utils::now_utc()),
                         .labels = options.labels.value_or(metrics::Labels{}),
                         .unit = "ms"};
  return metrics::metric_to_point(metric, metrics::MetricType::HISTOGRAM);
}

namespace internal {

void finish_measurement(MetricsSink* collector, const std::string& name, double start_ms,
                        bool failed, const MeasureOptions& options) {
  const double elapsed_ms = host::monotonic_ms() - start_ms;
  if (options.histogram != nullptr) options.histogram->record(elapsed_ms);
  if (collector == nullptr) return;
  metrics::Labels final_labels = options.labels.value_or(metrics::Labels{});
  failed = failed || (options.failed != nullptr && *options.failed);
  final_labels.insert_or_assign("status", failed ? "error" : "ok");
  try {
    collector->export_metrics({duration_point(name, elapsed_ms, {.labels = final_labels})});
  } catch (const std::exception& error) {
    if (options.export_warning) {
      warn_with_error(options.export_warning->first, options.export_warning->second, error);
    } else {
      warn_with_error(
          "korvel.observability.instrument",
          host::percent_format("measure_duration: export_metrics failed for %r", {name}), error);
    }
  }
}

}  // namespace internal

}  // namespace korvel::observability
