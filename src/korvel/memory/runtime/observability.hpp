// Two instruments for host code timing and counting its memory operations.
//
// `measure` runs one block of memory work and times it on the monotonic clock: the duration goes
// into the operation's histogram of a `MemoryMetrics` and one "memory.operation.duration_ms"
// point labelled {"operation", "status"} ("ok", or "error" when the block raised or was
// cancelled) goes to a metrics sink, each when given. The block's result or error comes back
// unchanged; a failed export is only logged as a warning on "korvel.memory.observability", while
// a failing histogram replaces the block's outcome and nothing is exported.
//
// `MemoryObservability` keeps an in-process log of operation outcomes and counts them. Each
// caller owns its own; nothing in the library shares one. Both are loop-thread only.
//
//   MemoryObservability outcomes;
//   outcomes.record_operation("store", MemoryOperationResult{.success = true, .memory_id = "m1"});
//   outcomes.get_stats("store");   // {"total": 1, "success": 1, "failure": 0}
//   backend::RecordRef found = co_await measure(
//       "get", [&] { return reads->get("m1", "acme"); }, {.metrics = metrics});
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/describe/class.hpp>

#include "korvel/host/record.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/value.hpp"
#include "korvel/memory/pipeline/instrumented.hpp"
#include "korvel/memory/runtime/runtime.hpp"
#include "korvel/observability/collector.hpp"
#include "korvel/observability/instrument.hpp"

namespace korvel::memory {

// Awaits `block()` (a callable returning a Task) as the memory operation `operation` and returns
// its result, timed as described above into `instruments`.
template <class Block>
std::invoke_result_t<Block&> measure(std::string operation, Block block,
                                     MemoryInstruments instruments = {}) {
  observability::MeasureOptions options{
      .labels = observability::metrics::Labels{{"operation", operation}},
      .histogram = instruments.metrics ? &instruments.metrics->histogram(operation) : nullptr,
      .export_warning = std::pair{
          std::string("korvel.memory.observability"),
          host::percent_format("measure: export_metrics failed for %s", {Value(operation)})}};
  co_return co_await observability::measure_duration(instruments.collector.get(),
                                                     std::string(pipeline::METRIC_NAME),
                                                     std::move(block), std::move(options));
}

// One logged outcome.
struct MemoryOperationRecord {
  std::string operation{};
  bool success = false;
  std::optional<std::string> memory_id{};
  std::optional<std::string> error{};
  std::optional<double> duration_ms{};  // never set by `record_operation`

  bool operator==(const MemoryOperationRecord&) const = default;
};
BOOST_DESCRIBE_STRUCT(MemoryOperationRecord, (),
                      (operation, success, memory_id, error, duration_ms))

class MemoryObservability {
 public:
  // The log itself, in recording order; it grows with every recording and is never trimmed.
  const std::vector<MemoryOperationRecord>& operations() const noexcept { return records_; }

  // Logs the outcome of `operation`: the result's success, memory id and error, as they are.
  void record_operation(std::string operation, const MemoryOperationResult& result);

  // {"total", "success", "failure"} over the records of `operation` (exact, case-sensitive), or
  // over every record when it is absent or empty.
  Value get_stats(const std::optional<std::string>& operation = std::nullopt) const;

 private:
  std::vector<MemoryOperationRecord> records_;
};

}  // namespace korvel::memory
