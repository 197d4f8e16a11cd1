#include "korvel/memory/runtime/runtime.hpp"

#include <array>
#include <exception>
#include <utility>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/cancelling.hpp"
#include "korvel/host/enum.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/text.hpp"
#include "korvel/logging/named_logger.hpp"
#include "korvel/observability/instrument.hpp"

namespace korvel::memory {
namespace {

using pipeline::MemoryOperation;
using pipeline::PipelineResult;

enum Phase { STARTED, COMPLETED, FAILED };

// "memory.<op>.started", "...completed", "...failed", built once per process.
const std::string& event_name(MemoryOperation operation, Phase phase) {
  static const auto names = [] {
    std::array<std::array<std::string, 3>, 9> table;
    for (const MemoryOperation member : host::members<MemoryOperation>()) {
      const std::string prefix = "memory." + to_string(member);
      table[static_cast<std::size_t>(member)] = {prefix + ".started", prefix + ".completed",
                                                 prefix + ".failed"};
    }
    return table;
  }();
  return names[static_cast<std::size_t>(operation)][phase];
}

void log_completed_handler_failure(const std::string& event, const std::exception& error) {
  logging::get_named_logger("korvel.memory.runtime")
      ->warning(host::percent_format(
                    "A handler of %r raised after the operation ran; its result is returned: %s",
                    {Value(event), Value(error.what())}),
                Value{{"error", error.what()}, {"error_type", host::class_name_of(error)}});
}

// A payload map built entry by entry: a braced `Value` list costs several times as much, and
// every dispatch builds two of them.
Value payload(std::initializer_list<std::pair<const char*, Value>> entries) {
  Value map(Value::value_t::object);
  for (const auto& [key, value] : entries) map[key] = value;
  return map;
}

// The request of an operation on one stored memory.
template <class Request>
Request about(std::string memory_id, std::optional<TenantContext> context) {
  return Request{.memory_id = std::move(memory_id), .context = std::move(context)};
}

observability::MeasureOptions read_timing(pipeline::MemoryMetrics* metrics,
                                          const std::string& operation) {
  return {.labels = observability::metrics::Labels{{"operation", operation}},
          .histogram = metrics ? &metrics->histogram(operation) : nullptr};
}

}  // namespace

events::EventEmitter& runtime_events() {
  static events::EventEmitter emitter;
  return emitter;
}

std::string MemoryOperationResult::repr() const {
  const auto text_or_none = [](const std::optional<std::string>& text) {
    return text ? host::repr_string(*text) : std::string("None");
  };
  return std::string("MemoryOperationResult(success=") + (success ? "True" : "False") +
         ", memory_id=" + text_or_none(memory_id) + ", error=" + text_or_none(error) + ")";
}

MemoryRuntime::MemoryRuntime(std::shared_ptr<pipeline::PipelineRegistry> registry,
                             std::shared_ptr<MemoryReadRepository> read_repo,
                             MemoryInstruments instruments)
    : registry_(std::move(registry)),
      read_repo_(std::move(read_repo)),
      instruments_(std::move(instruments)) {}

async::Task<PipelineResult> MemoryRuntime::store(std::shared_ptr<MemoryRecord> record,
                                                 Context context) {
  const pipeline::StoreRequest request{.record = std::move(record), .context = std::move(context)};
  co_return co_await dispatch(request);
}

async::Task<PipelineResult> MemoryRuntime::search(std::optional<MemorySearchQuery> query,
                                                  Context context) {
  const pipeline::SearchRequest request{.query = std::move(query), .context = std::move(context)};
  co_return co_await dispatch(request);
}

async::Task<PipelineResult> MemoryRuntime::feedback(std::string result_id,
                                                    std::string feedback_type, Context context,
                                                    FeedbackOptions options) {
  pipeline::FeedbackRequest request{.result_id = std::move(result_id),
                                    .feedback_type = std::move(feedback_type),
                                    .comment = std::move(options.comment),
                                    .context = std::move(context)};
  if (options.metadata && !options.metadata->is_null()) {
    if (!options.metadata->is_object()) {
      throw TypeError("feedback metadata must be a map, got " + host::repr(*options.metadata));
    }
    request.metadata = *options.metadata;
  }
  co_return co_await dispatch(request);
}

async::Task<PipelineResult> MemoryRuntime::update(std::shared_ptr<MemoryRecord> record,
                                                  Context context, std::int64_t expected_version) {
  const pipeline::UpdateRequest request{.record = std::move(record),
                                        .context = std::move(context),
                                        .expected_version = expected_version};
  co_return co_await dispatch(request);
}

async::Task<PipelineResult> MemoryRuntime::delete_(std::string memory_id, Context context) {
  const auto request = about<pipeline::DeleteRequest>(std::move(memory_id), std::move(context));
  co_return co_await dispatch(request);
}

async::Task<PipelineResult> MemoryRuntime::archive(std::string memory_id, Context context) {
  const auto request = about<pipeline::ArchiveRequest>(std::move(memory_id), std::move(context));
  co_return co_await dispatch(request);
}

async::Task<PipelineResult> MemoryRuntime::restore(std::string memory_id, Context context) {
  const auto request = about<pipeline::RestoreRequest>(std::move(memory_id), std::move(context));
  co_return co_await dispatch(request);
}

async::Task<PipelineResult> MemoryRuntime::consolidate(std::string tenant, Context context) {
  const pipeline::ConsolidateRequest request{.tenant = std::move(tenant),
                                             .context = std::move(context)};
  co_return co_await dispatch(request);
}

async::Task<PipelineResult> MemoryRuntime::navigate(Context context, NavigateOptions options) {
  const pipeline::NavigateRequest request{.limit = options.limit,
                                          .before = options.before,
                                          .exclude_inferred = options.exclude_inferred,
                                          .context = std::move(context)};
  co_return co_await dispatch(request);
}

async::Task<PipelineResult> MemoryRuntime::dispatch(const pipeline::PipelineRequest& request) {
  const std::shared_ptr<pipeline::MemoryPipeline> pipeline = registry_->get(request.operation());
  if (!pipeline) co_return PipelineResult::fail("Pipeline not registered", "PIPELINE_NOT_FOUND");
  // Events are named after the pipeline's own operation, whatever it was filed under.
  const MemoryOperation operation = pipeline->name();
  events::EventEmitter& events = runtime_events();
  co_await events.emit(event_name(operation, STARTED), payload({{"trace_id", request.trace_id}}));

  std::optional<PipelineResult> result;
  std::optional<PipelineResult> failure;
  async::CancelMark mark;
  try {
    result.emplace(co_await pipeline->execute(request));
  } catch (const std::exception& error) {
    failure = pipeline::failure_of(error);
  } catch (const async::CancelledError& cancelled) {
    if (mark.caller_cancelled()) throw;  // the caller's cancel: pass it on
    failure = pipeline::failure_of(cancelled);
  }
  if (failure) {
    co_await events.emit(event_name(operation, FAILED), payload({{"error", *failure->error}}));
    co_return std::move(*failure);
  }
  const std::string& completed = event_name(operation, COMPLETED);
  try {
    co_await events.emit(completed,
                         payload({{"success", result->success}, {"trace_id", request.trace_id}}));
  } catch (const std::exception& error) {
    log_completed_handler_failure(completed, error);
  }
  co_return std::move(*result);
}

async::Task<backend::RecordRef> MemoryRuntime::get(std::string id, std::string tenant) {
  co_return co_await observability::measure_duration(
      instruments_.collector.get(), std::string(pipeline::METRIC_NAME),
      [&] { return read_repo_->get(std::move(id), std::move(tenant)); },
      read_timing(instruments_.metrics.get(), "get"));
}

async::Task<std::vector<backend::RecordRef>> MemoryRuntime::get_batch(std::vector<std::string> ids,
                                                                      std::string tenant) {
  co_return co_await observability::measure_duration(
      instruments_.collector.get(), std::string(pipeline::METRIC_NAME),
      [&] { return read_repo_->get_batch(std::move(ids), std::move(tenant)); },
      read_timing(instruments_.metrics.get(), "get_batch"));
}

async::Task<std::vector<backend::RecordRef>> MemoryRuntime::all(std::string tenant) {
  co_return co_await observability::measure_duration(
      instruments_.collector.get(), std::string(pipeline::METRIC_NAME),
      [&] { return read_repo_->find_all(std::move(tenant)); },
      read_timing(instruments_.metrics.get(), "all"));
}

}  // namespace korvel::memory
