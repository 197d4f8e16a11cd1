// How often an asynchronous operation is attempted and how long to wait between attempts.
//
// `execute` calls the operation afresh with the same arguments until it succeeds or
// `max_retries` retries are used up, sleeping `get_delay(attempt)` milliseconds between attempts
// on the event loop; then the last attempt's own error propagates. Only ordinary errors
// (`std::exception`) are retried, and not one that says through errors::Retryable that its work
// must not be done again (an HTTP POST that may have reached its server); cancellation always
// passes through at once.
//
//   RetryPolicy policy({.max_retries = 2, .backoff_strategy = "linear",
//                       .retryable_exceptions = {error_type<TimeoutError>()}});
//   Value page = co_await policy.execute(fetch_page, url);
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "korvel/async/sleep.hpp"
#include "korvel/async/task.hpp"
#include "korvel/host/type_ref.hpp"

namespace korvel::foundation::resilience {

// An error class as a value: matches an error of that class or of a class derived from it.
class ErrorType {
 public:
  template <class E>
  static ErrorType of() {
    return ErrorType(host::type_ref<E>(), [](const std::exception& error) {
      return dynamic_cast<const E*>(&error) != nullptr;
    });
  }

  // The class's bare name.
  std::string_view name() const noexcept { return type_.name(); }
  bool matches(const std::exception& error) const { return matches_(error); }

  friend bool operator==(const ErrorType& a, const ErrorType& b) { return a.type_ == b.type_; }

 private:
  ErrorType(host::TypeRef type, bool (*matches)(const std::exception&))
      : type_(type), matches_(matches) {}

  host::TypeRef type_;
  bool (*matches_)(const std::exception&);
};

// Shorthand for `ErrorType::of<E>()`.
template <class E>
ErrorType error_type() {
  return ErrorType::of<E>();
}

// The settings of a retry policy.
struct RetryOptions {
  // Retries after the first attempt: at most max_retries + 1 calls. Must not be negative.
  int max_retries = 3;
  // "linear", "exponential" or "jitter" (case-sensitive); any other text means a constant wait.
  std::string backoff_strategy = "exponential";
  double base_delay_ms = 100.0;
  // Upper bound of every wait, applied after the random factor of "jitter".
  double max_delay_ms = 4000.0;
  // The error classes that may be retried; empty means every ordinary error.
  std::vector<ErrorType> retryable_exceptions{};

  bool operator==(const RetryOptions&) const = default;
};

// A retry schedule and a runner for it. Holds no state between calls; logs nothing.
class RetryPolicy {
 public:
  // Raises ValueError when `max_retries` is negative: such a policy could make no attempt and
  // would have no error to report.
  explicit RetryPolicy(RetryOptions options = {});

  const RetryOptions& options() const noexcept { return options_; }
  int max_retries() const noexcept { return options_.max_retries; }

  // The wait in milliseconds after the failure of attempt `attempt` (0 is the first call):
  // linear base*(a+1), exponential base*2^a, jitter base*2^a*(0.5+r) with r uniform in [0, 1),
  // otherwise base; then capped at `max_delay_ms`.
  double get_delay(int attempt) const;

  // True when `error` may be retried under this policy: it is of a retryable class and does not
  // say through errors::Retryable that its work must not be done again.
  bool is_retryable(const std::exception& error) const;

  // Awaits `func(args...)` until it succeeds and returns its result (a null result included).
  // A non-retryable error propagates after the attempt that raised it, without a wait; when the
  // attempts are used up the final attempt's error propagates unchanged. The policy must outlive
  // the returned task.
  template <class Fn, class... Args>
  std::invoke_result_t<Fn&, Args&...> execute(Fn func, Args... args) const {
    std::exception_ptr last_error;
    for (int attempt = 0; attempt <= options_.max_retries; ++attempt) {
      try {
        co_return co_await std::invoke(func, args...);
      } catch (const std::exception& error) {
        if (!is_retryable(error)) throw;
        last_error = std::current_exception();
      }
      if (attempt < options_.max_retries) co_await async::sleep(get_delay(attempt));
    }
    std::rethrow_exception(last_error);
  }

  bool operator==(const RetryPolicy&) const = default;

 private:
  RetryOptions options_;
};

}  // namespace korvel::foundation::resilience
