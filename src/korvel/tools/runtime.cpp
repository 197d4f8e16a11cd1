#include "korvel/tools/runtime.hpp"

#include <fmt/format.h>

#include <cmath>
#include <exception>

#include "korvel/async/cancellation_reason.hpp"
#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/cancelling.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/async/timeout_scope.hpp"
#include "korvel/errors/retryable.hpp"
#include "korvel/errors/tool.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/ids.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/timestamp.hpp"
#include "korvel/logging/named_logger.hpp"
#include "korvel/tools/internal/caused.hpp"

namespace korvel::tools {

namespace {

// Raises the caller's cancel that a tool turned into an ordinary error: a request still on its way
// is raised by the next suspension, once, and one the tool already caught is raised anew.
async::Task<void> raise_callers_cancel() {
  co_await async::yield_now();
  throw async::CancelledError();
}

const std::shared_ptr<logging::NamedLogger>& runtime_logger() {
  static const auto logger = logging::get_named_logger("korvel.tools.runtime");
  return logger;
}

// The policy's time-out as messages write it: a whole number without a fraction.
Value timeout_figure(double timeout_ms) {
  if (std::isfinite(timeout_ms) && timeout_ms == std::trunc(timeout_ms) &&
      std::fabs(timeout_ms) < 9e15) {
    return static_cast<std::int64_t>(timeout_ms);
  }
  return timeout_ms;
}

// Built inside the handler of the attempt's error, which becomes the cause.
// `reported` is what the tool said when it was cut off: nothing when it simply stopped.
std::exception_ptr cancelled_mid_flight(const core::ToolCall& tool_call, double timeout_ms,
                                        const std::exception& cause, std::string reported) {
  const Value figure = timeout_figure(timeout_ms);
  internal::Caused<errors::ToolTimeoutError> error(tool_call.name, figure);
  if (!reported.empty()) {
    runtime_logger()->warning(host::percent_format(
        "tool %r was cancelled at %sms and will NOT be retried; it reported %s: %s",
        {tool_call.name, figure, host::class_name_of(cause), reported}));
  } else {
    runtime_logger()->warning(host::percent_format(
        "tool %r was cancelled at %sms and will NOT be retried", {tool_call.name, figure}));
  }
  return std::make_exception_ptr(error);
}

// An error that says nothing of another attempt may be tried again.
bool retryable(const std::exception& error) {
  const auto* advice = dynamic_cast<const errors::Retryable*>(&error);
  return advice == nullptr || advice->retryable();
}

double wall_seconds() { return host::now_utc().epoch_seconds(); }

ToolRuntimeResult failed_result(const core::ToolCall& tool_call, const std::exception& error,
                                std::string provider, std::string execution_id, double latency_ms) {
  return {.call_id = tool_call.id,
          .tool_name = tool_call.name,
          .success = false,
          .error_code = host::class_name_of(error),
          .error_message = error.what(),
          .provider = std::move(provider),
          .execution_id = std::move(execution_id),
          .latency_ms = latency_ms};
}

}  // namespace

ToolRuntime::ToolRuntime(ToolRuntimeOptions options)
    : provider_registry_(options.provider_registry ? std::move(options.provider_registry)
                                                   : std::make_shared<ToolProviderRegistry>()),
      tool_registry_(options.tool_registry ? std::move(options.tool_registry)
                                           : std::make_shared<ToolRegistry>()),
      permission_checker_(options.permission_checker ? std::move(options.permission_checker)
                                                     : std::make_shared<PermissionChecker>()),
      policy_(options.policy ? std::move(options.policy) : std::make_shared<ToolExecutionPolicy>()),
      validators_(std::move(options.validators)),
      transformers_(std::move(options.transformers)),
      middleware_(std::move(options.middleware)) {}

async::Task<ToolRuntimeResult> ToolRuntime::execute(core::ToolCall tool_call,
                                                    ToolContextPtr context,
                                                    ExecuteOptions options) {
  // Without middleware the call runs at once, without a frame of its own.
  if (!middleware_ || middleware_->middleware().empty()) {
    return execute_impl(std::move(tool_call), std::move(context), std::move(options.provider));
  }
  return execute_through_middleware(std::move(tool_call), std::move(context),
                                    std::move(options.provider));
}

async::Task<ToolRuntimeResult> ToolRuntime::execute_through_middleware(
    core::ToolCall tool_call, ToolContextPtr context, std::optional<std::string> provider) {
  // The innermost layer runs the call it is handed, which may differ from this one.
  middleware::Handler handler = [this, context, provider](std::any request) {
    return run_handled(this, std::move(request), context, provider);
  };
  std::any answer = co_await middleware_->execute(std::any(std::move(tool_call)), handler);
  if (auto* result = std::any_cast<ToolRuntimeResult>(&answer)) co_return std::move(*result);
  throw TypeError(
      "the middleware chain answered a tool call with something other than a "
      "ToolRuntimeResult");
}

async::Task<std::any> ToolRuntime::run_handled(ToolRuntime* self, std::any request,
                                               ToolContextPtr context,
                                               std::optional<std::string> provider) {
  core::ToolCall call = std::any_cast<core::ToolCall>(std::move(request));
  ToolRuntimeResult result =
      co_await self->execute_impl(std::move(call), std::move(context), std::move(provider));
  co_return std::any(std::move(result));
}

async::Task<ToolRuntimeResult> ToolRuntime::execute_impl(core::ToolCall tool_call,
                                                         ToolContextPtr context,
                                                         std::optional<std::string> provider_name) {
  std::string execution_id = host::uuid4();
  const double start = wall_seconds();
  const ToolProviderPtr provider = co_await find_provider(tool_call.name, std::move(provider_name));
  const ToolDescriptor descriptor = co_await provider->describe(tool_call.name);
  check_permissions(descriptor, context);
  co_await validate(tool_call, descriptor, context);
  Value raw;
  std::optional<ToolRuntimeResult> failure;
  try {
    raw = co_await execute_with_policy(tool_call, provider, context);
  } catch (const std::exception& error) {
    failure = failed_result(tool_call, error, provider->name(), execution_id,
                            (wall_seconds() - start) * 1000.0);
  }
  if (failure) co_return std::move(*failure);
  Value transformed = transform_result(std::move(raw), descriptor, context);
  co_return ToolRuntimeResult{.call_id = tool_call.id,
                              .tool_name = tool_call.name,
                              .success = true,
                              .output = std::move(transformed),
                              .provider = provider->name(),
                              .execution_id = std::move(execution_id),
                              .latency_ms = (wall_seconds() - start) * 1000.0,
                              .permission_checked = true,
                              .validation_performed = !validators_.empty()};
}

async::Task<ToolProviderPtr> ToolRuntime::find_provider(std::string name,
                                                        std::optional<std::string> provider_name) {
  if (provider_name) {
    ToolProviderPtr pinned = provider_registry_->get(*provider_name);
    const bool serves = pinned && co_await pinned->has_tool(name);
    if (!serves) {
      throw errors::ToolProviderMismatchError(name, *provider_name,
                                              provider_registry_->list_providers());
    }
    co_return pinned;
  }
  for (auto& candidate : provider_registry_->list_by_priority()) {
    if (co_await candidate->has_tool(name)) co_return std::move(candidate);
  }
  throw errors::ToolNotFoundError(name);
}

void ToolRuntime::check_permissions(const ToolDescriptor& descriptor,
                                    const ToolContextPtr& context) const {
  static const std::vector<std::string> kNone;
  const std::vector<std::string>& user_permissions = context ? context->user_permissions : kNone;
  if (permission_checker_->check(descriptor, user_permissions).granted) return;
  throw errors::ToolPermissionDeniedError(descriptor.name, descriptor.required_permissions,
                                          user_permissions);
}

async::Task<void> ToolRuntime::validate(const core::ToolCall& tool_call,
                                        const ToolDescriptor& descriptor,
                                        const ToolContextPtr& context) {
  for (const auto& validator : validators_) {
    const ValidationResult result = co_await validator->validate(tool_call, descriptor, context);
    if (!result.valid) {
      const std::string reason =
          result.error && !result.error->empty() ? *result.error : "validation failed";
      throw errors::ToolValidationError(tool_call.name, reason);
    }
  }
}

CircuitBreaker& ToolRuntime::breaker_for(const std::string& name) {
  auto& slot = breakers_[name];
  if (!slot) {
    const CircuitBreaker& tmpl = *policy_->circuit_breaker;
    slot = std::make_unique<CircuitBreaker>(tmpl.failure_threshold(), tmpl.recovery_timeout_ms());
  }
  return *slot;
}

async::Task<Value> ToolRuntime::execute_with_policy(const core::ToolCall& tool_call,
                                                    const ToolProviderPtr& provider,
                                                    const ToolContextPtr& context) {
  CircuitBreaker& breaker = breaker_for(tool_call.name);
  if (!breaker.allow_request()) {
    throw errors::ToolCircuitBreakerOpenError(tool_call.name, breaker.failure_count());
  }
  const double timeout_ms = policy_->timeout_ms;
  const int max_retries = policy_->retry.max_retries;
  std::exception_ptr last_error;
  for (int attempt = 0; attempt <= max_retries; ++attempt) {
    bool stop = false;
    bool cancel_turned_into_error = false;
    {
      async::TimeoutScope budget(timeout_ms);
      async::CancelMark mark;
      try {
        Value result = co_await budget.run(provider->execute(tool_call, context));
        breaker.record_success();
        co_return result;
      } catch (const TimeoutError& error) {
        if (budget.expired()) {
          // The deadline's own error: the tool stopped without a word.
          last_error = cancelled_mid_flight(tool_call, policy_->timeout_ms, error, "");
          stop = true;
        } else if (mark.caller_cancelled()) {
          // The tool turned its caller's cancel into an error of its own: the cancel still wins.
          cancel_turned_into_error = true;
        } else {
          // The tool's own time-out, within the deadline: tried again like any error.
          last_error = std::make_exception_ptr(TimeoutError(
              fmt::format("tool {} reported a timeout", errors::single_quoted(tool_call.name))));
        }
      } catch (const std::exception& error) {
        if (budget.expired()) {
          last_error = cancelled_mid_flight(tool_call, policy_->timeout_ms, error, error.what());
          stop = true;
        } else if (mark.caller_cancelled()) {
          // A catch-all of the tool's turned its caller's cancel into an ordinary error: the call
          // is not tried again, and the caller gets its cancel.
          cancel_turned_into_error = true;
        } else {
          last_error = std::current_exception();
          stop = !retryable(error);
        }
      } catch (const async::CancelledError&) {
        // A cancel of the caller passes on at once. One the tool raised of its own (it cancelled
        // work of its own and awaited it, say) may have come after its work reached the other
        // side, which this cannot tell: the call fails, not tried again. Its deadline never gets
        // here: it leaves the scope as a time-out.
        if (mark.caller_cancelled()) throw;
        last_error = std::current_exception();
        stop = true;
      }
    }
    if (cancel_turned_into_error) co_await raise_callers_cancel();
    if (stop) break;
    if (attempt < policy_->retry.max_retries) {
      co_await async::sleep(policy_->retry.calculate_delay(attempt));
    }
  }
  breaker.record_failure();
  if (!last_error) throw errors::ToolExecutionError(tool_call.name, "None");
  std::string reason;
  try {
    std::rethrow_exception(last_error);
  } catch (const errors::ToolTimeoutError&) {
    throw;
  } catch (const std::exception& error) {
    reason = error.what();
  } catch (const async::CancelledError& cancel) {
    reason = async::cancellation_reason(cancel);
  }
  throw errors::ToolExecutionError(tool_call.name, reason.empty() ? "unknown error" : reason);
}

Value ToolRuntime::transform_result(Value result, const ToolDescriptor& descriptor,
                                    const ToolContextPtr& context) const {
  for (const auto& transformer : transformers_) {
    result = transformer->transform(std::move(result), &descriptor, context);
  }
  return result;
}

}  // namespace korvel::tools
