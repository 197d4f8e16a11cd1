#include "korvel/memory/pipeline/instrumented.hpp"

#include "korvel/host/text.hpp"
#include "korvel/observability/instrument.hpp"

namespace korvel::memory::pipeline {
namespace {

// Awaits the wrapped pipeline and notes a failed result for the measurement.
async::Task<PipelineResult> run_inner(MemoryPipeline& inner, const PipelineRequest& request,
                                      bool& failed) {
  PipelineResult result = co_await inner.execute(request);
  failed = !result.success;
  co_return result;
}

}  // namespace

MemoryMetrics::MemoryMetrics(std::optional<std::vector<double>> bounds)
    : bounds_(std::move(bounds)) {
  // The histogram refuses bad bounds; finding out now keeps recording inside `execute` from
  // ever failing after the operation has run.
  observability::metrics::Histogram probe("memory.bounds_check", bounds_);
}

observability::metrics::Histogram& MemoryMetrics::histogram(const std::string& operation) {
  for (auto& [name, histogram] : histograms_) {
    if (name == operation) return *histogram;
  }
  histograms_.emplace_back(operation, std::make_unique<observability::metrics::Histogram>(
                                          "memory." + operation + ".duration_ms", bounds_));
  return *histograms_.back().second;
}

Value MemoryMetrics::stats() const {
  Value out = Value::object();
  for (const auto& [name, histogram] : histograms_) {
    out[name] = Value{{"count", histogram->count()},
                      {"avg_ms", histogram->average()},
                      {"p50_ms", histogram->p50()},
                      {"p95_ms", histogram->p95()},
                      {"p99_ms", histogram->p99()}};
  }
  return out;
}

InstrumentedPipeline::InstrumentedPipeline(std::shared_ptr<MemoryPipeline> inner,
                                           std::shared_ptr<MemoryMetrics> metrics,
                                           std::shared_ptr<observability::MetricsSink> collector)
    : inner_(std::move(inner)),
      metrics_(std::move(metrics)),
      collector_(std::move(collector)),
      operation_(to_string(inner_->name())),
      export_warning_(host::percent_format("InstrumentedPipeline: export_metrics failed for %s",
                                           {Value(operation_)})) {}

async::Task<PipelineResult> InstrumentedPipeline::execute(const PipelineRequest& request) {
  bool failed = false;
  observability::MeasureOptions options{
      .labels = observability::metrics::Labels{{"operation", operation_}},
      .histogram = metrics_ ? &metrics_->histogram(operation_) : nullptr,
      .failed = &failed,
      .export_warning =
          std::pair{std::string("korvel.memory.pipeline.instrumented"), export_warning_}};
  co_return co_await observability::measure_duration(
      collector_.get(), std::string(METRIC_NAME),
      [&] { return run_inner(*inner_, request, failed); }, std::move(options));
}

}  // namespace korvel::memory::pipeline
