// The memory system's front door: every memory operation through its pipeline, with events.
//
// Each of the nine operations builds its typed request from its arguments alone (`trace_id`
// stays empty), asks the registry for the operation's pipeline and dispatches to it. A dispatch
// announces "memory.<op>.started" ({"trace_id"}) on the process-wide `runtime_events()`, awaits
// the pipeline, then announces "memory.<op>.completed" ({"success", "trace_id"}) and returns the
// pipeline's result unchanged, a failed one included; <op> is the text of the pipeline's own
// `name()`. An error raised by the pipeline becomes "memory.<op>.failed" ({"error"}) and a failed
// result with the error's message and class name. A missing pipeline answers "Pipeline not
// registered" / "PIPELINE_NOT_FOUND" without events. A handler of the completed event that raises
// is logged as a warning on "korvel.memory.runtime" and the pipeline's result still returned: a
// committed write is never reported as failed. Errors of started and failed handlers reach the
// caller. A CancelledError the pipeline raised while nobody cancelled the caller is a failure like
// any other; a cancel of the caller always passes through.
//
// The direct reads `get`, `get_batch` and `all` go to the read repository, timed into the
// metrics' histogram of "get", "get_batch" or "all" and exported as one
// "memory.operation.duration_ms" point labelled "operation" and "status"; their errors reach the
// caller. The emitter is loop-thread only.
//
//   MemoryRuntime runtime(registry, reads, {.metrics = metrics, .collector = collector});
//   runtime_events().on("memory.store.completed", events::make_handler([](events::Event&) {}));
//   TenantContext acme{.tenant_id = "acme"};
//   pipeline::PipelineResult stored = co_await runtime.store(record, acme);
//   pipeline::PipelineResult window = co_await runtime.navigate(acme, {.limit = 10});
//   backend::RecordRef one = co_await runtime.get("m1", "acme");
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/events/emitter.hpp"
#include "korvel/host/timestamp.hpp"
#include "korvel/host/value.hpp"
#include "korvel/memory/backend/contract.hpp"
#include "korvel/memory/contracts.hpp"
#include "korvel/memory/pipeline/instrumented.hpp"
#include "korvel/memory/pipeline/registry.hpp"
#include "korvel/memory/pipeline/requests.hpp"
#include "korvel/memory/pipeline/results.hpp"
#include "korvel/memory/record.hpp"
#include "korvel/memory/repositories.hpp"
#include "korvel/memory/tenant.hpp"
#include "korvel/observability/collector.hpp"

namespace korvel::memory {

// The one emitter every memory runtime of the process announces its operations on.
events::EventEmitter& runtime_events();

// The outcome of one memory operation as `MemoryObservability` records it. Compared by identity
// only: it has no equality.
struct MemoryOperationResult {
  bool success = false;
  std::optional<std::string> memory_id{};
  std::optional<std::string> error{};
  std::optional<Value> metadata{};

  // "MemoryOperationResult(success=True, memory_id='m1', error=None)".
  std::string repr() const;
};

// Where timed memory work records its durations; both may be absent.
struct MemoryInstruments {
  std::shared_ptr<pipeline::MemoryMetrics> metrics{};
  std::shared_ptr<observability::MetricsSink> collector{};
};

struct FeedbackOptions {
  std::string comment{};
  std::optional<Value> metadata{};  // a map, copied into the request; absent: an empty map
};

struct NavigateOptions {
  std::int64_t limit = 5;
  std::optional<host::Timestamp> before{};
  bool exclude_inferred = false;
};

class MemoryRuntime {
 public:
  // Shares the registry and the read repository with the caller; checks neither.
  MemoryRuntime(std::shared_ptr<pipeline::PipelineRegistry> registry,
                std::shared_ptr<MemoryReadRepository> read_repo,
                MemoryInstruments instruments = {});

  using Context = std::optional<TenantContext>;

  async::Task<pipeline::PipelineResult> store(std::shared_ptr<MemoryRecord> record,
                                              Context context);
  async::Task<pipeline::PipelineResult> search(std::optional<MemorySearchQuery> query,
                                               Context context);
  // TypeError when `options.metadata` is neither a map nor null.
  async::Task<pipeline::PipelineResult> feedback(std::string result_id, std::string feedback_type,
                                                 Context context, FeedbackOptions options = {});
  async::Task<pipeline::PipelineResult> update(std::shared_ptr<MemoryRecord> record,
                                               Context context, std::int64_t expected_version);
  async::Task<pipeline::PipelineResult> delete_(std::string memory_id, Context context);
  async::Task<pipeline::PipelineResult> archive(std::string memory_id, Context context);
  async::Task<pipeline::PipelineResult> restore(std::string memory_id, Context context);
  async::Task<pipeline::PipelineResult> consolidate(std::string tenant, Context context);
  async::Task<pipeline::PipelineResult> navigate(Context context, NavigateOptions options = {});

  // The live record (tenant, id), or null.
  async::Task<backend::RecordRef> get(std::string id,
                                      std::string tenant = std::string(backend::DEFAULT_TENANT));
  // The live records of `tenant` among `ids`, in the backend's order.
  async::Task<std::vector<backend::RecordRef>> get_batch(
      std::vector<std::string> ids, std::string tenant = std::string(backend::DEFAULT_TENANT));
  // Every live record of `tenant`.
  async::Task<std::vector<backend::RecordRef>> all(
      std::string tenant = std::string(backend::DEFAULT_TENANT));

  // The metrics given at construction, or null.
  const std::shared_ptr<pipeline::MemoryMetrics>& metrics() const noexcept {
    return instruments_.metrics;
  }

 private:
  // Runs `request` through the pipeline filed under its operation, as described above.
  async::Task<pipeline::PipelineResult> dispatch(const pipeline::PipelineRequest& request);

  std::shared_ptr<pipeline::PipelineRegistry> registry_;
  std::shared_ptr<MemoryReadRepository> read_repo_;
  MemoryInstruments instruments_;
};

}  // namespace korvel::memory
