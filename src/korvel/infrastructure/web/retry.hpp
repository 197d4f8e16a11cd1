// `with_retry`: run an asynchronous operation again after an exponentially growing pause when an
// attempt fails with a retryable error.
//
//   using infrastructure::http::HttpError;
//   auto page = co_await with_retry([&] { return fetch_once(url); },
//                                   {.max_retries = 3, .retryable = retry_on<HttpError>()});
//
// Attempt n (from 0) that fails with a retryable error is followed, unless it was the last, by a
// pause of backoff_factor × 2^n seconds of loop time. The last attempt's error object itself is
// raised; an error that is not retryable leaves at once, as does one that says through
// errors::Retryable that its work must not be done again (an HTTP request that may have reached
// its server and is not safe to send twice), whatever `retryable` says. Cancellation is never
// retried.
#pragma once

#include <cmath>
#include <exception>
#include <functional>
#include <type_traits>
#include <utility>

#include "korvel/async/sleep.hpp"
#include "korvel/async/task.hpp"
#include "korvel/errors/retryable.hpp"
#include "korvel/host/errors.hpp"

namespace korvel::infrastructure::web {

// Whether a failed attempt's error leads to another attempt.
using RetryableErrors = std::function<bool(const std::exception&)>;

// Errors of class E and of the classes derived from it.
template <class E>
RetryableErrors retry_on() {
  return [](const std::exception& error) { return dynamic_cast<const E*>(&error) != nullptr; };
}

struct RetryOptions {
  // Further attempts after the first; a negative value makes no attempt and raises TypeError.
  int max_retries = 3;
  // The pause before the second attempt, in seconds; each later pause doubles.
  double backoff_factor = 0.5;
  // Every ordinary error when empty.
  RetryableErrors retryable{};
};

namespace internal {
template <class>
struct TaskValue;
template <class T>
struct TaskValue<async::Task<T>> {
  using type = T;
};
}  // namespace internal

// `coro_factory()` makes one attempt (a Task) and is called afresh for each.
template <class Factory,
          class T = typename internal::TaskValue<std::invoke_result_t<Factory&>>::type>
async::Task<T> with_retry(Factory coro_factory, RetryOptions options = {}) {
  std::exception_ptr last_error;
  for (int attempt = 0; attempt <= options.max_retries; ++attempt) {
    try {
      co_return co_await coro_factory();
    } catch (const std::exception& error) {
      if (options.retryable && !options.retryable(error)) throw;
      if (const auto* advice = dynamic_cast<const errors::Retryable*>(&error);
          advice != nullptr && !advice->retryable()) {
        throw;
      }
      last_error = std::current_exception();
    }
    if (attempt < options.max_retries) {
      co_await async::sleep(options.backoff_factor * std::ldexp(1.0, attempt) * 1000.0);
    }
  }
  if (!last_error) throw TypeError("with_retry made no attempt: max_retries is negative");
  std::rethrow_exception(last_error);
}

}  // namespace korvel::infrastructure::web
