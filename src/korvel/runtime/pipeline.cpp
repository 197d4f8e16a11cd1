#include "korvel/runtime/pipeline.hpp"

#include <algorithm>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/cancelling.hpp"
#include "korvel/async/timeout_scope.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/map_of.hpp"
#include "korvel/host/timestamp.hpp"
#include "korvel/logging/redaction.hpp"
#include "korvel/observability/utils/id_generators.hpp"
#include "korvel/runtime/errors.hpp"

namespace korvel::runtime {

namespace {

async::Task<StageResult> continue_result(RuntimeContext&) { co_return StageResult{}; }

async::Task<std::optional<StageResult>> intercept_with(std::shared_ptr<Interceptor> interceptor,
                                                       Interceptor::Handler next,
                                                       RuntimeContext& context) {
  co_return co_await interceptor->intercept(context, std::move(next));
}

async::Task<std::optional<StageResult>> run_handler(Interceptor::Handler handler,
                                                    RuntimeContext& context) {
  co_return co_await handler(context);
}

core::Response success_response(const RuntimeContext& context, StageResult result) {
  const bool merged = result.metadata.is_object();
  Value metadata =
      map_of({{"trace_id", context.trace_id},
              {"capability_type",
               context.capability_type ? Value(*context.capability_type) : Value(nullptr)},
              {"latency_ms", context.latency_ms},
              {"tokens_input", context.tokens_input},
              {"tokens_output", context.tokens_output},
              {"total_cost", context.total_cost}},
             merged ? result.metadata.size() : 0);
  if (merged) {
    for (auto& [key, value] : result.metadata.items()) metadata[key] = std::move(value);
  }
  return {
      .id = context.request_id, .data = std::move(result.data), .metadata = std::move(metadata)};
}

// Error texts can quote outside input that holds credentials: the response carries them redacted.
core::Response error_response(const RuntimeContext& context, const std::exception_ptr& error) {
  ErrorDescription description = describe_error(error);
  return {.id = context.request_id,
          .data = nullptr,
          .metadata = {{"trace_id", context.trace_id},
                       {"error",
                        {{"code", description.code.value_or("INTERNAL_ERROR")},
                         {"message", logging::redact_text(description.message)},
                         {"type", description.type}}}}};
}

}  // namespace

PipelineExecutor::PipelineExecutor(StageList stages, std::shared_ptr<ExecutionStrategy> strategy,
                                   std::shared_ptr<RuntimePolicy> policy)
    : stages_(std::make_shared<const StageList>(std::move(stages))),
      strategy_(strategy ? std::move(strategy) : std::make_shared<SequentialStrategy>()),
      policy_(policy ? std::move(policy) : std::make_shared<RuntimePolicy>()) {}

void PipelineExecutor::add_stage(std::shared_ptr<Stage> stage,
                                 std::optional<std::string> position) {
  StageList stages = *stages_;
  auto at = stages.end();
  if (position) {
    const auto colon = position->find(':');
    const bool one_colon =
        colon != std::string::npos && position->find(':', colon + 1) == std::string::npos;
    const std::string keyword = one_colon ? position->substr(0, colon) : "";
    if (keyword == "after" || keyword == "before") {
      const std::string target = position->substr(colon + 1);
      auto it = std::find_if(stages.begin(), stages.end(),
                             [&](const auto& s) { return s->name() == target; });
      if (it != stages.end()) at = keyword == "after" ? it + 1 : it;
    }
  }
  stages.insert(at, std::move(stage));
  stages_ = std::make_shared<const StageList>(std::move(stages));
}

void PipelineExecutor::remove_stage(const std::shared_ptr<Stage>& stage) {
  StageList kept;
  for (const auto& s : *stages_)
    if (s != stage) kept.push_back(s);
  stages_ = std::make_shared<const StageList>(std::move(kept));
}

void PipelineExecutor::add_pipeline_hook(std::shared_ptr<PipelineHook> hook) {
  pipeline_hooks_.push_back(std::move(hook));
}

void PipelineExecutor::add_stage_hook(std::shared_ptr<StageHook> hook) {
  stage_hooks_[hook->target_stage()].push_back(std::move(hook));
}

void PipelineExecutor::add_interceptor(std::shared_ptr<Interceptor> interceptor) {
  interceptors_.push_back(std::move(interceptor));
  std::stable_sort(interceptors_.begin(), interceptors_.end(),
                   [](const auto& a, const auto& b) { return a->priority() < b->priority(); });
}

void PipelineExecutor::set_strategy(std::shared_ptr<ExecutionStrategy> strategy) {
  strategy_ = std::move(strategy);
}

async::Task<core::Response> PipelineExecutor::execute(core::Request request,
                                                      std::shared_ptr<RuntimeContext> context) {
  if (!context) {
    // Built in place: moving a filled-in record here would move each of its many fields and
    // then destroy the emptied one.
    context = std::make_shared<RuntimeContext>();
    context->request_id =
        request.id.empty() ? observability::utils::generate_request_id() : request.id;
    context->trace_id = observability::utils::generate_trace_id();
  }
  context->request = std::move(request);
  const BudgetPolicy& limits = policy_->budget;
  context->budget = ExecutionBudget{.max_tokens = limits.max_tokens_per_request,
                                    .max_cost = limits.max_cost_per_request,
                                    .max_time_ms = limits.max_execution_time_ms,
                                    .max_retries = limits.max_retries};
  if (!context->cancellation_token)
    context->cancellation_token = std::make_shared<CancellationToken>();

  for (auto hook : pipeline_hooks_) co_await hook->on_pipeline_start(*context);

  const double timeout_ms = policy_->timeout.pipeline_timeout_ms;
  const double started_ms = host::monotonic_ms();
  std::optional<StageResult> result;
  std::exception_ptr failure;
  async::CancelMark mark;
  try {
    async::TimeoutScope scope(timeout_ms);
    result = co_await scope.run(execute_with_interceptors(*context));
  } catch (const TimeoutError&) {
    failure = std::make_exception_ptr(PipelineTimeoutError(context->request_id, timeout_ms));
  } catch (const std::exception&) {
    failure = std::current_exception();
  } catch (const async::CancelledError&) {
    // The caller's cancel ends the run; one an interceptor or the strategy raised on its own while
    // nobody cancelled the caller is a failed run like any other error.
    if (mark.caller_cancelled()) throw;
    failure = std::current_exception();
  }
  if (failure) co_return co_await fail(context, failure);

  context->latency_ms = host::monotonic_ms() - started_ms;
  if (!result) {
    co_return co_await fail(context, std::make_exception_ptr(RuntimeExecutionError(
                                         "pipeline produced no result", "INTERNAL_ERROR")));
  }
  // Any result that carries an error is a failed run, whatever its status (a failed validation
  // short-circuits with one).
  if (result->status == StageStatus::ERROR || result->error) {
    std::exception_ptr error = result->error
                                   ? result->error
                                   : std::make_exception_ptr(RuntimeError("pipeline stage failed"));
    co_return co_await fail(context, error);
  }
  for (auto hook : pipeline_hooks_) co_await hook->on_pipeline_end(*context, *result);
  co_return success_response(*context, std::move(*result));
}

async::Task<core::Response> PipelineExecutor::fail(std::shared_ptr<RuntimeContext> context,
                                                   std::exception_ptr error) {
  for (auto hook : pipeline_hooks_) co_await hook->on_pipeline_error(*context, error);
  co_return error_response(*context, error);
}

async::Task<std::optional<StageResult>> PipelineExecutor::execute_with_interceptors(
    RuntimeContext& context) {
  // Without interceptors the stages run at once, without a frame and a handler of their own.
  if (interceptors_.empty()) return execute_stages(context);
  Interceptor::Handler handler = [this](RuntimeContext& c) { return execute_stages(c); };
  for (auto it = interceptors_.rbegin(); it != interceptors_.rend(); ++it) {
    handler = [interceptor = *it, next = std::move(handler)](RuntimeContext& c) {
      return intercept_with(interceptor, next, c);
    };
  }
  return run_handler(std::move(handler), context);
}

async::Task<std::optional<StageResult>> PipelineExecutor::execute_stages(RuntimeContext& context) {
  // Own references: a stage removed or a strategy replaced during the run leaves this run alone.
  const std::shared_ptr<const StageList> stages = stages_;
  const std::shared_ptr<ExecutionStrategy> strategy = strategy_;
  const StageExecutor stage_executor = [this](Stage& stage, RuntimeContext& c) {
    return execute_single_stage(stage, c);
  };
  co_return co_await strategy->execute(*stages, context, stage_executor);
}

async::Task<StageResult> PipelineExecutor::execute_single_stage(Stage& stage,
                                                                RuntimeContext& context) {
  if (context.cancellation_token && context.cancellation_token->is_cancelled())
    co_return StageResult{.status = StageStatus::ERROR,
                          .error = std::make_exception_ptr(CancellationError(context.request_id))};
  if (context.budget && context.budget->is_exceeded())
    co_return StageResult{.status = StageStatus::ERROR,
                          .error = std::make_exception_ptr(BudgetExceededError(
                              {"budget_exceeded"}, context.budget->snapshot()))};
  std::string name = stage.name();
  const std::vector<std::string> required = stage.required_permissions();
  if (!required.empty() && !context.has_permissions(required))
    co_return StageResult{.status = StageStatus::ERROR,
                          .error = std::make_exception_ptr(
                              PermissionDeniedError(name, required, context.user_permissions))};

  std::vector<std::shared_ptr<StageHook>> hooks;
  if (!stage_hooks_.empty()) {
    if (auto it = stage_hooks_.find(name); it != stage_hooks_.end()) hooks = it->second;
  }
  std::shared_ptr<RuntimeContext> replacement;
  RuntimeContext* current = &context;
  for (auto hook : hooks) {
    std::shared_ptr<RuntimeContext> replaced = co_await hook->before(*current);
    if (replaced) {
      replacement = std::move(replaced);
      current = replacement.get();
    }
  }

  current->current_stage = std::move(name);
  const double started_ms = host::monotonic_ms();
  std::optional<StageResult> result;
  std::exception_ptr failure;
  async::CancelMark mark;
  try {
    result = co_await stage.execute(*current, continue_result);
  } catch (const std::exception&) {
    failure = std::current_exception();
  } catch (const async::CancelledError&) {
    // A CancelledError the stage raised while nobody cancelled the caller is the stage's failure.
    if (mark.caller_cancelled()) throw;
    failure = std::current_exception();
  }
  if (failure) {
    result = co_await stage.on_error(*current, failure);
    if (!result) {
      // The name moved into the context, where the stage may have changed it.
      name = stage.name();
      current->record_error(name, failure);
      co_return StageResult{.status = StageStatus::ERROR,
                            .error = std::make_exception_ptr(StageExecutionError(
                                name, describe_error(failure).message, failure))};
    }
  }

  if (!result->metadata.is_object()) result->metadata = Value::object();
  result->metadata["stage_time_ms"] = host::monotonic_ms() - started_ms;
  for (auto hook : hooks) {
    std::optional<StageResult> replaced = co_await hook->after(*current, *result);
    if (replaced) result = std::move(replaced);
  }
  co_return std::move(*result);
}

}  // namespace korvel::runtime
