// The builders of the memory system: the graph, the metrics, the nine instrumented pipelines and
// the runtime over them. The container's `memory` tree calls them lazily; a host may call them to
// assemble a memory runtime of its own over any backend.
//
// Each pipeline builder reads only what its operation needs from `MemoryBuildInputs` (options
// are copied first and never changed) and returns the pipeline wrapped in an
// `InstrumentedPipeline`, also when metrics and collector are both null. Resolver errors
// (memory_components.hpp) and conversion errors of the options, naming the key, propagate.
//
//   auto backend = std::make_shared<memory::backend::InMemoryBackend>();
//   korvel::core::MemoryBuildInputs inputs{.graph = korvel::core::create_memory_graph(backend),
//                                          .metrics = korvel::core::create_memory_metrics(),
//                                          .options = {{"pii", true}}};
//   auto store = korvel::core::create_memory_store_pipeline(backend, inputs);
//   auto search = korvel::core::create_memory_search_pipeline(backend, inputs);
//   auto runtime = korvel::core::create_memory_runtime(   // the other seven pipelines alike
//       backend, {.store = store, .search = search}, inputs.metrics);
#pragma once

#include <memory>

#include "korvel/core/container/memory_options.hpp"
#include "korvel/embedding/base.hpp"
#include "korvel/host/value.hpp"
#include "korvel/memory/backend/contract.hpp"
#include "korvel/memory/graph.hpp"
#include "korvel/memory/pipeline/consolidate.hpp"
#include "korvel/memory/pipeline/instrumented.hpp"
#include "korvel/memory/pipeline/record_locks.hpp"
#include "korvel/memory/runtime/runtime.hpp"
#include "korvel/memory/selection.hpp"
#include "korvel/observability/collector.hpp"

namespace korvel::core {

// What the pipeline builders share; every member may be null.
struct MemoryBuildInputs {
  std::shared_ptr<memory::MemoryGraph> graph{};  // store, search, delete, consolidate
  std::shared_ptr<memory::pipeline::MemoryMetrics> metrics{};
  std::shared_ptr<observability::MetricsSink> collector{};
  Value options = nullptr;  // `config.memory.options`: store, search, update, restore, consolidate
  // store, search and update; null: each resolves one from the options.
  std::shared_ptr<embedding::EmbeddingProvider> embedder{};
  MemoryObjects objects{};
  // The memory-record locks store (its archive of contradicted records), update, delete, archive,
  // restore, feedback and consolidation take, so that two of them never change one record at
  // once; null: each takes them through a handle of its own, onto the same locks.
  std::shared_ptr<memory::pipeline::RecordLocks> record_locks{};
  // search only; null: from the option "selection_model".
  std::shared_ptr<const memory::SelectionGate> selector{};
};

// The nine pipelines a runtime dispatches to.
struct MemoryPipelineSet {
  std::shared_ptr<memory::pipeline::MemoryPipeline> store{}, search{}, update{}, delete_{},
      archive{}, restore{}, feedback{}, consolidate{}, navigate{};
};

// A graph whose edges of a tenant are rebuilt, at first need, from `backend`'s records that carry
// relations; null `backend`: a graph filled only while the process runs.
std::shared_ptr<memory::MemoryGraph> create_memory_graph(
    std::shared_ptr<memory::backend::MemoryBackend> backend = nullptr);
// New duration metrics with the default bounds.
std::shared_ptr<memory::pipeline::MemoryMetrics> create_memory_metrics();
// `pipeline` timed into `metrics` and exported through `collector` (either may be null).
std::shared_ptr<memory::pipeline::InstrumentedPipeline> instrument(
    std::shared_ptr<memory::pipeline::MemoryPipeline> pipeline,
    std::shared_ptr<memory::pipeline::MemoryMetrics> metrics,
    std::shared_ptr<observability::MetricsSink> collector);

// Reports unread options first; "pii", "quota_max_records" (an integer, as `int()` reads it),
// "contradiction_detection" (a flag), "trust_thresholds", embedder.
std::shared_ptr<memory::pipeline::InstrumentedPipeline> create_memory_store_pipeline(
    std::shared_ptr<memory::backend::MemoryBackend> backend, const MemoryBuildInputs& inputs = {});
// Embedder, then strategy, reranker, selector and planner, so an unknown strategy is reported
// before an unknown reranker or planner.
std::shared_ptr<memory::pipeline::InstrumentedPipeline> create_memory_search_pipeline(
    std::shared_ptr<memory::backend::MemoryBackend> backend, const MemoryBuildInputs& inputs = {});
std::shared_ptr<memory::pipeline::InstrumentedPipeline> create_memory_update_pipeline(
    std::shared_ptr<memory::backend::MemoryBackend> backend, const MemoryBuildInputs& inputs = {});
std::shared_ptr<memory::pipeline::InstrumentedPipeline> create_memory_delete_pipeline(
    std::shared_ptr<memory::backend::MemoryBackend> backend, const MemoryBuildInputs& inputs = {});
std::shared_ptr<memory::pipeline::InstrumentedPipeline> create_memory_archive_pipeline(
    std::shared_ptr<memory::backend::MemoryBackend> backend, const MemoryBuildInputs& inputs = {});
std::shared_ptr<memory::pipeline::InstrumentedPipeline> create_memory_restore_pipeline(
    std::shared_ptr<memory::backend::MemoryBackend> backend, const MemoryBuildInputs& inputs = {});
// Feedback kept by the backend when it persists feedback, else in a bounded in-process store.
std::shared_ptr<memory::pipeline::InstrumentedPipeline> create_memory_feedback_pipeline(
    std::shared_ptr<memory::backend::MemoryBackend> backend, const MemoryBuildInputs& inputs = {});
// Settings from the consolidation keys when any is present (null counts), else the defaults.
std::shared_ptr<memory::pipeline::InstrumentedPipeline> create_memory_consolidate_pipeline(
    std::shared_ptr<memory::backend::MemoryBackend> backend, const MemoryBuildInputs& inputs = {});
std::shared_ptr<memory::pipeline::InstrumentedPipeline> create_memory_navigate_pipeline(
    std::shared_ptr<memory::backend::MemoryBackend> backend, const MemoryBuildInputs& inputs = {});

// The settings the consolidation keys of `options` give, or nullopt when none is present.
std::optional<memory::pipeline::ConsolidationConfig> consolidation_config(const Value& options);

// Raises what the pipeline builders raise for `options` (a map, or null) that no backend or
// registered object decides: unknown component names, objects in the map, an unusable selection
// model, values that are no flag or number. Builds nothing.
void check_memory_pipeline_options(const Value& options);

// A runtime dispatching each operation to its pipeline of `pipelines`, reading directly through a
// repository of its own over `backend`, timed into `metrics` and exported through `collector`.
std::shared_ptr<memory::MemoryRuntime> create_memory_runtime(
    std::shared_ptr<memory::backend::MemoryBackend> backend, const MemoryPipelineSet& pipelines,
    std::shared_ptr<memory::pipeline::MemoryMetrics> metrics = nullptr,
    std::shared_ptr<observability::MetricsSink> collector = nullptr);

}  // namespace korvel::core
