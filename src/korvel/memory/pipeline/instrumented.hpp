// Timing of memory operations: a wrapper around any memory pipeline, and the per-operation
// duration histograms it feeds.
//
// `InstrumentedPipeline` runs the wrapped pipeline's `execute`, measures it on the monotonic clock
// and, whatever the outcome (a failed result, a raised error, a cancellation), records the
// milliseconds in the operation's histogram of `MemoryMetrics` and exports one point named
// "memory.operation.duration_ms" labelled with the operation and the status ("ok" or "error")
// through the collector. The wrapped pipeline's result or error passes through unchanged; a
// failed export is logged as a warning on "korvel.memory.pipeline.instrumented". Everything else
// of the wrapped pipeline is reached through `inner()`.
//
//   auto metrics = std::make_shared<MemoryMetrics>();
//   auto timed = std::make_shared<InstrumentedPipeline>(store, metrics, collector);
//   registry.register_(timed->name(), timed);
//   Value stats = metrics->stats();   // {"store": {"count": 1, "avg_ms": ..., "p99_ms": ...}}
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvel/host/value.hpp"
#include "korvel/memory/pipeline/registry.hpp"
#include "korvel/observability/collector.hpp"
#include "korvel/observability/metrics/histograms.hpp"

namespace korvel::memory::pipeline {

// The name of every exported duration point of a memory operation.
inline constexpr std::string_view METRIC_NAME = "memory.operation.duration_ms";

// One duration histogram per operation name, created at first use and kept for the life of the
// metrics. Loop-thread only.
class MemoryMetrics {
 public:
  // `bounds` go to every histogram (absent: the histograms' default bounds). ValueError for empty
  // or not strictly increasing bounds, here rather than at the first recording.
  explicit MemoryMetrics(std::optional<std::vector<double>> bounds = std::nullopt);

  // The histogram "memory.<operation>.duration_ms", created on the first call for the name.
  observability::metrics::Histogram& histogram(const std::string& operation);

  // {operation: {"count", "avg_ms", "p50_ms", "p95_ms", "p99_ms"}} in order of first use; a new
  // map each call.
  Value stats() const;

 private:
  std::optional<std::vector<double>> bounds_;
  std::vector<std::pair<std::string, std::unique_ptr<observability::metrics::Histogram>>>
      histograms_;
};

class InstrumentedPipeline : public MemoryPipeline {
 public:
  // `metrics` and `collector` may be null: that recording is then off.
  explicit InstrumentedPipeline(std::shared_ptr<MemoryPipeline> inner,
                                std::shared_ptr<MemoryMetrics> metrics = nullptr,
                                std::shared_ptr<observability::MetricsSink> collector = nullptr);

  // The wrapped pipeline's operation.
  MemoryOperation name() const noexcept override { return inner_->name(); }
  // The wrapped pipeline's answer or error, unchanged, after the duration has been recorded.
  async::Task<PipelineResult> execute(const PipelineRequest& request) override;

  // The wrapped pipeline, for everything the wrapper does not define.
  const std::shared_ptr<MemoryPipeline>& inner() const noexcept { return inner_; }

 private:
  std::shared_ptr<MemoryPipeline> inner_;
  std::shared_ptr<MemoryMetrics> metrics_;
  std::shared_ptr<observability::MetricsSink> collector_;
  std::string operation_;       // the wrapped pipeline's operation as text
  std::string export_warning_;  // the warning of a failed export
};

}  // namespace korvel::memory::pipeline
