#include "korvel/infrastructure/web/retry.hpp"

#include <gtest/gtest.h>

#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "korvel/async/event_loop.hpp"
#include "korvel/async/run.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/infrastructure/http/errors.hpp"

namespace korvel::infrastructure::web {
namespace {

KORVEL_DECLARE_ERROR(Flaky, ValueError);

// Fails with the given errors, one per call, then succeeds with the number of calls.
struct Script {
  std::vector<std::exception_ptr> failures;
  std::vector<double> call_times;  // loop time, seconds
  const std::exception* caught = nullptr;
};

const std::exception* object_of(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return &e;
  }
}

async::Task<int> attempt(Script* script) {
  script->call_times.push_back(async::current_loop().time() / 1000.0);
  const std::size_t n = script->call_times.size();
  if (n <= script->failures.size()) std::rethrow_exception(script->failures[n - 1]);
  co_return static_cast<int>(n);
}

async::Task<std::string> run_script(Script* script, RetryOptions options) {
  try {
    const int value = co_await with_retry([script] { return attempt(script); }, std::move(options));
    co_return "value " + std::to_string(value);
  } catch (const std::exception& e) {
    script->caught = &e;
    co_return host::class_name_of(e) + ": " + e.what();
  }
}

TEST(WithRetry, PausesDoubleBetweenRetryableFailures) {
  struct Case {
    const char* name;
    int failures;
    RetryOptions options;
    std::string outcome;
    std::vector<double> call_times;
  };
  const std::vector<Case> cases = {
      {"succeeds at once", 0, {}, "value 1", {0}},
      {"fails twice then succeeds", 2, {}, "value 3", {0, 0.5, 1.5}},
      {"always fails", 9, {}, "Flaky: attempt 4", {0, 0.5, 1.5, 3.5}},
      {"no retries", 9, {.max_retries = 0}, "Flaky: attempt 1", {0}},
      {"zero back-off", 9, {.max_retries = 2, .backoff_factor = 0}, "Flaky: attempt 3", {0, 0, 0}},
      {"derived class retried", 1, {.retryable = retry_on<ValueError>()}, "value 2", {0, 0.5}},
      {"other class leaves at once",
       9,
       {.retryable = retry_on<std::runtime_error>()},
       "Flaky: attempt 1",
       {0}},
      {"negative retries",
       9,
       {.max_retries = -1},
       "TypeError: with_retry made no attempt: max_retries is negative",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Script script;
    for (int i = 1; i <= c.failures; ++i) {
      script.failures.push_back(std::make_exception_ptr(Flaky("attempt " + std::to_string(i))));
    }
    EXPECT_EQ(async::run(run_script(&script, c.options), {.virtual_time = true}), c.outcome);
    EXPECT_EQ(script.call_times, c.call_times);
    if (c.failures > 0 && c.outcome.starts_with("Flaky")) {
      // The last attempt's error object itself, not a copy.
      EXPECT_EQ(script.caught, object_of(script.failures[script.call_times.size() - 1]));
    }
  }
}

// A request that may have reached its server and is not safe to send twice is not sent again,
// even where its class is retried; one that never went out is.
TEST(WithRetry, WorkThatMustNotBeDoneTwiceLeavesAtOnce) {
  for (const bool delivered : {true, false}) {
    SCOPED_TRACE(delivered ? "may have been delivered" : "never went out");
    Script script;
    for (int i = 0; i < 9; ++i) {
      http::HttpConnectionError error("POST http://127.0.0.1/pay: connection reset");
      error.with_delivery(delivered, /*resend_safe=*/false);
      script.failures.push_back(std::make_exception_ptr(error));
    }
    async::run(run_script(&script, {.retryable = retry_on<http::HttpError>()}),
               {.virtual_time = true});
    EXPECT_EQ(script.call_times.size(), delivered ? 1u : 4u);
  }
}

}  // namespace
}  // namespace korvel::infrastructure::web
