// Duration instrumentation: timed operations become histogram points labelled with their outcome.
//
// `duration_point` builds one HISTOGRAM point from a duration already measured.
// `measure_duration` times an asynchronous block on the monotonic clock, records the
// milliseconds into an optional histogram and exports one point labelled "status" "ok" or
// "error" through an optional metrics sink; then the block's result is returned or its failure
// (cancellation included) raised again, unchanged. A block that returns may still have failed
// (a result record saying so): `MeasureOptions::failed` lets it say so. An export failure is
// logged as a warning (by default on "korvel.observability.instrument") and never reaches the
// caller.
//
//   Value record = co_await measure_duration(
//       collector.get(), "memory.operation.duration_ms", [&] { return store.get(id); },
//       {.labels = metrics::Labels{{"operation", "get"}}, .histogram = &get_histogram});
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "korvel/async/task.hpp"
#include "korvel/host/timestamp.hpp"
#include "korvel/observability/collector.hpp"
#include "korvel/observability/metrics/base.hpp"
#include "korvel/observability/metrics/histograms.hpp"

namespace korvel::observability {

struct DurationPointOptions {
  // Copied into the point; absent or empty gives no labels.
  std::optional<metrics::Labels> labels{};
  // Default: the current UTC time.
  std::optional<host::Timestamp> timestamp{};
};

// A HISTOGRAM point named `name` with value `duration_ms` (unchecked), built through a `Metric`
// with unit "ms" (the point itself carries no unit).
metrics::MetricPoint duration_point(const std::string& name, double duration_ms,
                                    DurationPointOptions options = {});

struct MeasureOptions {
  // Read at exit; a caller's "status" entry is overridden in the point, never in this map.
  std::optional<metrics::Labels> labels{};
  // Receives each measured duration in milliseconds, without labels. Its own failure is not
  // caught and replaces the block's outcome.
  metrics::Histogram* histogram = nullptr;
  // Read at exit: when it points to true the outcome is "error" although the block returned.
  const bool* failed = nullptr;
  // Where a failed export is reported, and how: the logger's name and the complete message.
  // Absent: "korvel.observability.instrument" and "measure_duration: export_metrics failed for
  // <name in quoted form>".
  std::optional<std::pair<std::string, std::string>> export_warning{};
};

namespace internal {

template <class TaskType>
struct TaskResult;
template <class T>
struct TaskResult<async::Task<T>> {
  using type = T;
};

// The exit steps of `measure_duration`: record, then export one point with the outcome label.
void finish_measurement(MetricsSink* collector, const std::string& name, double start_ms,
                        bool failed, const MeasureOptions& options);

}  // namespace internal

// Awaits `block()` (a callable returning a Task) and returns its result, timing it as described
// above. `collector` and `options.histogram` may be null and must outlive the returned task.
template <class Block>
std::invoke_result_t<Block&> measure_duration(MetricsSink* collector, std::string name, Block block,
                                              MeasureOptions options = {}) {
  using Result = typename internal::TaskResult<std::invoke_result_t<Block&>>::type;
  const double start_ms = host::monotonic_ms();
  std::exception_ptr failure;
  if constexpr (std::is_void_v<Result>) {
    try {
      co_await block();
    } catch (...) {
      failure = std::current_exception();
    }
    internal::finish_measurement(collector, name, start_ms, failure != nullptr, options);
    if (failure) std::rethrow_exception(failure);
  } else {
    std::optional<Result> result;
    try {
      result.emplace(co_await block());
    } catch (...) {
      failure = std::current_exception();
    }
    internal::finish_measurement(collector, name, start_ms, failure != nullptr, options);
    if (failure) std::rethrow_exception(failure);
    co_return std::move(*result);
  }
}

}  // namespace korvel::observability
