#include "korvel/core/container/memory_builders.hpp"

#include <fmt/format.h>

#include <utility>

#include "korvel/config/flags.hpp"
#include "korvel/core/container/memory_components.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/number_text.hpp"
#include "korvel/host/text.hpp"
#include "korvel/memory/intelligence.hpp"
#include "korvel/memory/pipeline/archive.hpp"
#include "korvel/memory/pipeline/consolidate.hpp"
#include "korvel/memory/pipeline/delete.hpp"
#include "korvel/memory/pipeline/feedback.hpp"
#include "korvel/memory/pipeline/feedback_store.hpp"
#include "korvel/memory/pipeline/navigate.hpp"
#include "korvel/memory/pipeline/registry.hpp"
#include "korvel/memory/pipeline/restore.hpp"
#include "korvel/memory/pipeline/search.hpp"
#include "korvel/memory/pipeline/store.hpp"
#include "korvel/memory/pipeline/update.hpp"
#include "korvel/memory/quota.hpp"
#include "korvel/memory/repositories.hpp"

namespace korvel::core {
namespace {

using memory::backend::MemoryBackend;
using memory::pipeline::InstrumentedPipeline;

// The options as a map. Builders only read it, so the caller's map needs no copy to stay as it is.
const Value& options_map(const Value& options) {
  static const Value* const empty = new Value(Value::object());
  return options.is_object() ? options : *empty;
}

Value entry_or_null(const Value& options, std::string_view key) {
  const Value* value = host::find_key(options, key);
  return value ? *value : Value();
}

// A flag option: absent or null is off; otherwise a flag, or ValueError naming the key.
bool flag_option(const Value& options, std::string_view key) {
  const Value* value = host::find_key(options, key);
  if (!value || value->is_null()) return false;
  return config::read_flag(*value,
                           fmt::format("config.memory.options[{}]", host::repr_string(key)));
}

// `read(value)` with its conversion error naming the option.
template <class Read>
auto converted(const Value& value, std::string_view key, Read read) {
  const auto named = [key](const std::exception& e) {
    return fmt::format("config.memory.options[{}]: {}", host::repr_string(key), e.what());
  };
  try {
    return read(value);
  } catch (const host::ValueError& e) {
    throw host::ValueError(named(e));
  } catch (const host::OverflowError& e) {
    throw host::OverflowError(named(e));
  } catch (const host::TypeError& e) {
    throw host::TypeError(named(e));
  }
}

// The tenant record limit "quota_max_records" sets; a value that tests false sets none.
std::optional<std::int64_t> quota_max_records(const Value& options) {
  const Value max_records = entry_or_null(options, "quota_max_records");
  if (!host::truthy(max_records)) return std::nullopt;
  return converted(max_records, "quota_max_records", host::py_int);
}

async::Task<std::vector<memory::RecordRef>> relationship_records(
    std::shared_ptr<MemoryBackend> backend, std::string tenant) {
  co_return co_await backend->relationship_entries(std::move(tenant));
}

std::shared_ptr<memory::MemoryReadRepository> reads(const std::shared_ptr<MemoryBackend>& backend) {
  return std::make_shared<memory::MemoryReadRepository>(backend);
}

std::shared_ptr<memory::MemoryWriteRepository> writes(
    const std::shared_ptr<MemoryBackend>& backend) {
  return std::make_shared<memory::MemoryWriteRepository>(backend);
}

std::shared_ptr<InstrumentedPipeline> wrapped(std::shared_ptr<memory::pipeline::MemoryPipeline> p,
                                              const MemoryBuildInputs& inputs) {
  return instrument(std::move(p), inputs.metrics, inputs.collector);
}

}  // namespace

std::shared_ptr<memory::MemoryGraph> create_memory_graph(std::shared_ptr<MemoryBackend> backend) {
  if (!backend) return std::make_shared<memory::MemoryGraph>();
  // Every backend answers `relationship_entries` (by default its entries that carry a relation),
  // so the graph never needs the whole record set.
  return std::make_shared<memory::MemoryGraph>(
      [backend](std::string tenant) { return relationship_records(backend, std::move(tenant)); });
}

std::shared_ptr<memory::pipeline::MemoryMetrics> create_memory_metrics() {
  return std::make_shared<memory::pipeline::MemoryMetrics>();
}

std::shared_ptr<InstrumentedPipeline> instrument(
    std::shared_ptr<memory::pipeline::MemoryPipeline> pipeline,
    std::shared_ptr<memory::pipeline::MemoryMetrics> metrics,
    std::shared_ptr<observability::MetricsSink> collector) {
  return std::make_shared<InstrumentedPipeline>(std::move(pipeline), std::move(metrics),
                                                std::move(collector));
}

std::shared_ptr<InstrumentedPipeline> create_memory_store_pipeline(
    std::shared_ptr<MemoryBackend> backend, const MemoryBuildInputs& inputs) {
  report_unread_options(inputs.options, *backend);
  const Value& opts = options_map(inputs.options);
  auto pii = resolve_pii_detector(opts);
  const std::optional<std::int64_t> default_max_records = quota_max_records(opts);
  std::shared_ptr<memory::QuotaEnforcer> quota;
  if (default_max_records) quota = std::make_shared<memory::QuotaEnforcer>(reads(backend));
  const bool contradiction = flag_option(opts, "contradiction_detection");
  auto embedder = inputs.embedder ? inputs.embedder : resolve_memory_embedder(opts);
  auto pipeline = std::make_shared<memory::pipeline::StorePipeline>(
      writes(backend), std::make_shared<memory::IntelligenceEngine>(),
      memory::pipeline::StorePipelineOptions{
          .pii = std::move(pii),
          .quota_enforcer = std::move(quota),
          .graph = inputs.graph,
          .default_max_records = default_max_records,
          .read_repo = reads(backend),
          .contradiction_detection = contradiction,
          .trust_thresholds = entry_or_null(opts, "trust_thresholds"),
          .embedder = std::move(embedder),
          .record_locks = inputs.record_locks});
  return wrapped(std::move(pipeline), inputs);
}

std::shared_ptr<InstrumentedPipeline> create_memory_search_pipeline(
    std::shared_ptr<MemoryBackend> backend, const MemoryBuildInputs& inputs) {
  const Value& opts = options_map(inputs.options);
  auto embedder = inputs.embedder ? inputs.embedder : resolve_memory_embedder(opts);
  auto strategy = resolve_memory_strategy(opts, embedder);
  auto reranker = resolve_memory_reranker(opts, embedder, inputs.objects);
  auto selector = inputs.selector ? inputs.selector : resolve_memory_selector(opts);
  auto read_repo = reads(backend);
  auto planner = resolve_memory_planner(opts, inputs.objects);
  auto pipeline = std::make_shared<memory::pipeline::SearchPipeline>(
      std::move(read_repo), memory::pipeline::SearchPipelineParts{.planner = std::move(planner),
                                                                  .strategy = std::move(strategy),
                                                                  .reranker = std::move(reranker),
                                                                  .graph = inputs.graph,
                                                                  .policy_store = backend,
                                                                  .selector = std::move(selector)});
  return wrapped(std::move(pipeline), inputs);
}

std::shared_ptr<InstrumentedPipeline> create_memory_update_pipeline(
    std::shared_ptr<MemoryBackend> backend, const MemoryBuildInputs& inputs) {
  const Value& opts = options_map(inputs.options);
  auto embedder = inputs.embedder ? inputs.embedder : resolve_memory_embedder(opts);
  auto pipeline = std::make_shared<memory::pipeline::UpdatePipeline>(
      writes(backend), reads(backend), std::make_shared<memory::IntelligenceEngine>(),
      memory::pipeline::UpdatePipelineOptions{
          .pii = resolve_pii_detector(opts),
          .trust_thresholds = entry_or_null(opts, "trust_thresholds"),
          .embedder = std::move(embedder),
          .record_locks = inputs.record_locks});
  return wrapped(std::move(pipeline), inputs);
}

std::shared_ptr<InstrumentedPipeline> create_memory_delete_pipeline(
    std::shared_ptr<MemoryBackend> backend, const MemoryBuildInputs& inputs) {
  auto pipeline = std::make_shared<memory::pipeline::DeletePipeline>(
      writes(backend), reads(backend),
      memory::pipeline::DeletePipelineOptions{.graph = inputs.graph,
                                              .record_locks = inputs.record_locks});
  return wrapped(std::move(pipeline), inputs);
}

std::shared_ptr<InstrumentedPipeline> create_memory_archive_pipeline(
    std::shared_ptr<MemoryBackend> backend, const MemoryBuildInputs& inputs) {
  auto pipeline = std::make_shared<memory::pipeline::ArchivePipeline>(
      writes(backend), reads(backend),
      memory::pipeline::ArchivePipelineOptions{.record_locks = inputs.record_locks});
  return wrapped(std::move(pipeline), inputs);
}

std::shared_ptr<InstrumentedPipeline> create_memory_restore_pipeline(
    std::shared_ptr<MemoryBackend> backend, const MemoryBuildInputs& inputs) {
  const Value& opts = options_map(inputs.options);
  auto pipeline = std::make_shared<memory::pipeline::RestorePipeline>(
      writes(backend), reads(backend),
      memory::pipeline::RestorePipelineOptions{
          .trust_thresholds = entry_or_null(opts, "trust_thresholds"),
          .record_locks = inputs.record_locks});
  return wrapped(std::move(pipeline), inputs);
}

std::shared_ptr<InstrumentedPipeline> create_memory_feedback_pipeline(
    std::shared_ptr<MemoryBackend> backend, const MemoryBuildInputs& inputs) {
  std::shared_ptr<memory::pipeline::FeedbackStore> store;
  if (backend->supports_feedback_persistence()) {
    store = std::make_shared<memory::pipeline::BackendFeedbackStore>(backend);
  } else {
    store = std::make_shared<memory::pipeline::InProcessFeedbackStore>();
  }
  auto pipeline = std::make_shared<memory::pipeline::FeedbackPipeline>(
      std::move(store), reads(backend), writes(backend),
      memory::pipeline::FeedbackPipelineOptions{.record_locks = inputs.record_locks});
  return wrapped(std::move(pipeline), inputs);
}

std::optional<memory::pipeline::ConsolidationConfig> consolidation_config(const Value& options) {
  if (!options.is_object()) return std::nullopt;
  bool any = false;
  for (auto key : CONSOLIDATION_OPTION_KEYS) any = any || host::find_key(options, key);
  if (!any) return std::nullopt;
  memory::pipeline::ConsolidationConfig config;
  if (const Value* v = host::find_key(options, "promotion_min_confidence")) {
    config.promotion_min_confidence = converted(*v, "promotion_min_confidence", host::py_float);
  }
  if (const Value* v = host::find_key(options, "promotion_scope")) {
    config.promotion_scope = host::str_form(*v);
    report_promotion_scope(config.promotion_scope);
  }
  if (host::find_key(options, "promote_sessionless")) {
    config.promote_sessionless = flag_option(options, "promote_sessionless");
  }
  if (const Value* v = host::find_key(options, "promote_aging_after_seconds"); v && !v->is_null()) {
    config.promote_aging_after_seconds =
        converted(*v, "promote_aging_after_seconds", host::py_float);
  }
  if (const Value* v = host::find_key(options, "extra_promotable_types")) {
    config.extra_promotable_types = parse_promotable_types(*v);
  }
  return config;
}

void check_memory_pipeline_options(const Value& options) {
  const Value& opts = options_map(options);
  check_memory_components(opts);
  flag_option(opts, "pii");
  flag_option(opts, "contradiction_detection");
  quota_max_records(opts);
  consolidation_config(opts);
}

std::shared_ptr<InstrumentedPipeline> create_memory_consolidate_pipeline(
    std::shared_ptr<MemoryBackend> backend, const MemoryBuildInputs& inputs) {
  const Value& opts = options_map(inputs.options);
  memory::pipeline::ConsolidationPipelineParts parts;
  if (auto config = consolidation_config(opts)) parts.config = std::move(*config);
  auto read_repo = reads(backend);
  auto write_repo = writes(backend);
  parts.summarizer = resolve_memory_summarizer(opts, inputs.objects);
  parts.graph = inputs.graph;
  parts.record_locks = inputs.record_locks;
  auto pipeline = std::make_shared<memory::pipeline::ConsolidationPipeline>(
      std::move(read_repo), std::move(write_repo), std::move(parts));
  return wrapped(std::move(pipeline), inputs);
}

std::shared_ptr<InstrumentedPipeline> create_memory_navigate_pipeline(
    std::shared_ptr<MemoryBackend> backend, const MemoryBuildInputs& inputs) {
  return wrapped(std::make_shared<memory::pipeline::NavigatePipeline>(reads(backend)), inputs);
}

std::shared_ptr<memory::MemoryRuntime> create_memory_runtime(
    std::shared_ptr<MemoryBackend> backend, const MemoryPipelineSet& pipelines,
    std::shared_ptr<memory::pipeline::MemoryMetrics> metrics,
    std::shared_ptr<observability::MetricsSink> collector) {
  using memory::pipeline::MemoryOperation;
  auto registry = std::make_shared<memory::pipeline::PipelineRegistry>();
  registry->register_(MemoryOperation::STORE, pipelines.store);
  registry->register_(MemoryOperation::SEARCH, pipelines.search);
  registry->register_(MemoryOperation::UPDATE, pipelines.update);
  registry->register_(MemoryOperation::DELETE, pipelines.delete_);
  registry->register_(MemoryOperation::ARCHIVE, pipelines.archive);
  registry->register_(MemoryOperation::RESTORE, pipelines.restore);
  registry->register_(MemoryOperation::FEEDBACK, pipelines.feedback);
  registry->register_(MemoryOperation::CONSOLIDATE, pipelines.consolidate);
  registry->register_(MemoryOperation::NAVIGATE, pipelines.navigate);
  return std::make_shared<memory::MemoryRuntime>(
      std::move(registry), reads(backend),
      memory::MemoryInstruments{.metrics = std::move(metrics), .collector = std::move(collector)});
}

}  // namespace korvel::core
