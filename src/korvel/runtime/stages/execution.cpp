#include "korvel/runtime/stages/execution.hpp"

#include "korvel/host/map_of.hpp"
#include "korvel/host/timestamp.hpp"
#include "korvel/runtime/errors.hpp"
#include "korvel/runtime/implementation.hpp"

namespace korvel::runtime {

namespace {
StageResult failed(std::exception_ptr error) {
  return {.status = StageStatus::ERROR, .error = std::move(error)};
}
}  // namespace

async::Task<StageResult> ExecutionStage::execute(RuntimeContext& context, NextStage) {
  if (context.budget && context.budget->is_exceeded())
    co_return failed(std::make_exception_ptr(
        BudgetExceededError({"pre-execution"}, context.budget->snapshot())));
  if (context.cancellation_token && context.cancellation_token->is_cancelled())
    co_return failed(std::make_exception_ptr(CancellationError(context.request_id)));
  if (!registry_)
    co_return failed(std::make_exception_ptr(
        StageExecutionError(name(), "No CapabilityRegistry configured for ExecutionStage")));

  std::shared_ptr<capabilities::CapabilityRegistry> registry = registry_;
  std::optional<capabilities::CapabilityResult> resolved;
  std::exception_ptr failure;
  try {
    resolved = co_await registry->resolve(context.capability_type.value_or(""), &context);
  } catch (const std::exception&) {
    failure = std::current_exception();
  }
  if (failure) co_return failed(failure);

  capabilities::EntryPtr entry = resolved->implementation;
  context.provider_name = entry->name;
  const double started_ms = host::monotonic_ms();
  Value output;
  try {
    output = co_await invoke_implementation(entry->implementation, context);
  } catch (const std::exception&) {
    failure = std::current_exception();
  }
  const double elapsed_ms = host::monotonic_ms() - started_ms;
  if (failure) {
    entry->record_usage(false, elapsed_ms);
    co_return failed(failure);
  }
  entry->record_usage(true, elapsed_ms);
  context.latency_ms += elapsed_ms;
  if (context.budget) context.budget->record_time(elapsed_ms);
  context.extensions["execution_result"] = output;
  co_return StageResult{
      .status = StageStatus::CONTINUE,
      .data = std::move(output),
      // Room for the executor's stage time.
      .metadata = map_of({{"execution_time_ms", elapsed_ms}, {"implementation", entry->name}}, 1)};
}

}  // namespace korvel::runtime
