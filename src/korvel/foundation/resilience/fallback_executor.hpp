// A chain of alternative operations tried in order until one yields a result.
//
// Each step may carry a circuit breaker, which decides whether the step is tried at all and learns
// one outcome per request. A step runs through the executor's retry policy when that policy has
// retries, otherwise once under the step's own `timeout_ms`. A null result (null `Value`, empty
// optional, null pointer) moves on to the next step; an ordinary error is logged at warning
// level with the step's name, recorded on the breaker and dropped, and so is a CancelledError the
// step raised while nobody cancelled the caller. A cancel of the caller passes through.
//
//   using Chain = FallbackExecutor<Value, std::string>;
//   Chain chain({{.name = "vector", .executor = vector_search, .circuit_breaker = breaker},
//                {.name = "keyword", .executor = keyword_search}},
//               RetryPolicy({.max_retries = 0}));
//   Value hits = co_await chain.execute(query);   // null when no step served
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/cancelling.hpp"
#include "korvel/async/task.hpp"
#include "korvel/async/wait_for.hpp"
#include "korvel/foundation/resilience/circuit_breaker.hpp"
#include "korvel/foundation/resilience/retry.hpp"
#include "korvel/host/value.hpp"

namespace korvel::foundation::resilience {

namespace internal {

inline bool is_no_result(const Value& result) { return result.is_null(); }
template <class T>
bool is_no_result(const std::optional<T>& result) {
  return !result.has_value();
}
template <class T>
bool is_no_result(const std::shared_ptr<T>& result) {
  return result == nullptr;
}

// Logs the dropped error of one step at warning level.
void warn_step_failed(std::string_view step_name, const std::exception& error);
void warn_step_failed(std::string_view step_name, const async::CancelledError& error);

}  // namespace internal

// One alternative: an operation taking the executor's arguments, and an optional guard.
// `timeout_ms` applies only when the executor's retry policy has no retries.
template <class R = Value, class... Args>
struct FallbackStep {
  std::string name{};
  std::function<async::Task<R>(Args...)> executor;
  std::shared_ptr<CircuitBreaker> circuit_breaker{};
  double timeout_ms = 5000.0;
};

// Runs one request through the steps, strictly one after another. Remembers nothing about past
// requests; several requests may run through one executor and share its breakers.
template <class R = Value, class... Args>
class FallbackExecutor {
 public:
  using Step = FallbackStep<R, Args...>;

  // Without a policy, the default RetryPolicy applies (3 retries, exponential from 100 ms): a
  // failing step is then attempted 4 times before the next step is tried, and its `timeout_ms`
  // is never applied. Pass RetryPolicy({.max_retries = 0}) to run each step once under its limit.
  explicit FallbackExecutor(std::vector<Step> steps,
                            std::optional<RetryPolicy> retry_policy = std::nullopt)
      : steps_(std::move(steps)), retry_policy_(std::move(retry_policy).value_or(RetryPolicy())) {}

  // Steps added here take part in later requests (and in the current one, when it has not
  // reached the end yet).
  std::vector<Step>& steps() noexcept { return steps_; }
  const RetryPolicy& retry_policy() const noexcept { return retry_policy_; }

  // The first non-null step result, or a null R when every step was skipped, failed or gave
  // null. Errors of a breaker's own operations propagate. The executor must outlive the task.
  async::Task<R> execute(Args... args) {
    for (std::size_t i = 0; i < steps_.size(); ++i) {
      const Step step = steps_[i];
      if (step.circuit_breaker && !step.circuit_breaker->allow_request()) continue;
      std::optional<R> result;
      async::CancelMark mark;
      try {
        if (retry_policy_.max_retries() > 0) {
          result.emplace(co_await retry_policy_.execute(step.executor, args...));
        } else {
          result.emplace(co_await async::wait_for(step.executor(args...), step.timeout_ms));
        }
        if (step.circuit_breaker) step.circuit_breaker->record_success();
      } catch (const std::exception& error) {
        internal::warn_step_failed(step.name, error);
        result.reset();
      } catch (const async::CancelledError& cancelled) {
        if (mark.caller_cancelled()) throw;  // the caller's cancel ends the request
        internal::warn_step_failed(step.name, cancelled);
        result.reset();
      }
      if (!result) {
        if (step.circuit_breaker) step.circuit_breaker->record_failure();
        continue;
      }
      if (!internal::is_no_result(*result)) co_return std::move(*result);
    }
    co_return R{};
  }

 private:
  std::vector<Step> steps_;
  RetryPolicy retry_policy_;
};

}  // namespace korvel::foundation::resilience
