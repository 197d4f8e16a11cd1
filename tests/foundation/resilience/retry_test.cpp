#include "korvel/foundation/resilience/retry.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "korvel/async/event_loop.hpp"
#include "korvel/async/run.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/value.hpp"
#include "korvel/infrastructure/http/errors.hpp"

namespace korvel::foundation::resilience {
namespace {

TEST(RetryPolicy, DelayTable) {
  constexpr int kLastAttempt = std::numeric_limits<int>::max();
  struct Case {
    std::string strategy;
    std::vector<std::pair<int, double>> delays;  // attempt -> milliseconds
  };
  const std::vector<Case> cases = {
      {"linear", {{0, 100}, {1, 200}, {2, 300}, {5, 600}, {6, 700}, {kLastAttempt, 4000}}},
      {"exponential", {{0, 100}, {1, 200}, {2, 400}, {5, 3200}, {6, 4000}, {kLastAttempt, 4000}}},
      {"Linear", {{0, 100}, {3, 100}}},  // names are case-sensitive: constant wait
      {"constant", {{0, 100}, {9, 100}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.strategy);
    const RetryPolicy policy({.backoff_strategy = c.strategy});
    for (const auto& [attempt, delay] : c.delays) {
      SCOPED_TRACE(attempt);
      EXPECT_EQ(policy.get_delay(attempt), delay);
    }
  }
  const RetryPolicy capped(
      {.backoff_strategy = "linear", .base_delay_ms = 500, .max_delay_ms = 50});
  EXPECT_EQ(capped.get_delay(0), 50.0);
}

TEST(RetryPolicy, JitterStaysWithinItsFactorAndTheCap) {
  const RetryPolicy policy({.backoff_strategy = "jitter"});
  struct Range {
    int attempt;
    double low, high;  // [low, high), or [low, high] when capped
  };
  for (const Range range : {Range{0, 50, 150}, Range{1, 100, 300}, Range{2, 200, 600},
                            Range{5, 1600, 4000}, Range{6, 3200, 4000}}) {
    SCOPED_TRACE(range.attempt);
    for (int i = 0; i < 200; ++i) {
      const double delay = policy.get_delay(range.attempt);
      EXPECT_GE(delay, range.low);
      EXPECT_LE(delay, range.high);
      if (range.high < 4000) {
        EXPECT_LT(delay, range.high);
      }
    }
  }
}

TEST(RetryPolicy, RefusesANegativeRetryCount) {
  try {
    RetryPolicy policy({.max_retries = -1});
    ADD_FAILURE() << "accepted";
  } catch (const ValueError& e) {
    EXPECT_EQ(std::string(e.what()),
              "max_retries must be 0 or more, got -1; use 0 to make exactly one attempt");
  }
}

TEST(RetryPolicy, MatchesRetryableTypesByDerivation) {
  const RetryPolicy any;
  const RetryPolicy lookups({.retryable_exceptions = {error_type<LookupError>()}});
  EXPECT_TRUE(any.is_retryable(ValueError("x")));
  EXPECT_TRUE(lookups.is_retryable(KeyError("k")));
  EXPECT_FALSE(lookups.is_retryable(ValueError("v")));
  EXPECT_EQ(error_type<LookupError>().name(), "LookupError");
  EXPECT_EQ(lookups, RetryPolicy({.retryable_exceptions = {error_type<LookupError>()}}));
  EXPECT_NE(lookups, any);
}

// The HTTP client's failure of a POST, which says whether the request may have reached the server.
std::exception_ptr posted_error(bool delivered) {
  infrastructure::http::HttpConnectionError error("POST http://127.0.0.1/pay: connection reset");
  error.with_delivery(delivered, /*resend_safe=*/false);
  return std::make_exception_ptr(error);
}

// An operation that fails a given number of times (with errors made by `make_error`), then
// returns null; it notes the loop time of every call.
struct Flaky {
  int failures = 0;
  std::exception_ptr (*make_error)() = [] { return std::make_exception_ptr(KeyError("k")); };
  std::vector<double> calls{};
};

async::Task<Value> attempt(Flaky* flaky, int tag) {
  flaky->calls.push_back(async::current_loop().time());
  if (static_cast<int>(flaky->calls.size()) <= flaky->failures) {
    std::rethrow_exception(flaky->make_error());
  }
  co_return tag == 0 ? Value() : Value(tag);
}

// Runs `policy` over `flaky` on a virtual-time loop; the waits between calls, and the outcome.
struct Outcome {
  std::vector<double> waits;
  std::string result;  // the value's repr, or the error's class name
};

async::Task<Value> execute_policy(RetryPolicy policy, Flaky* flaky, int tag) {
  co_return co_await policy.execute(attempt, flaky, tag);
}

Outcome run_policy(const RetryPolicy& policy, Flaky& flaky, int tag = 0) {
  Outcome outcome;
  try {
    outcome.result = async::run(execute_policy(policy, &flaky, tag), {.virtual_time = true}).dump();
  } catch (const std::exception& e) {
    outcome.result = host::class_name_of(e);
  }
  for (std::size_t i = 1; i < flaky.calls.size(); ++i) {
    outcome.waits.push_back(flaky.calls[i] - flaky.calls[i - 1]);
  }
  return outcome;
}

TEST(RetryPolicy, ExecuteRetriesWithTheScheduledWaits) {
  struct Case {
    std::string name;
    RetryOptions options;
    Flaky flaky;
    std::vector<double> waits;
    std::string result;
  };
  const std::vector<Case> cases = {
      {"always failing: 4 calls, last error raised",
       {},
       {.failures = 99},
       {100, 200, 400},
       "KeyError"},
      {"fails twice then null", {}, {.failures = 2}, {100, 200}, "null"},
      {"no retries: one call", {.max_retries = 0}, {.failures = 99}, {}, "KeyError"},
      {"derived type retried",
       {.retryable_exceptions = {error_type<LookupError>()}},
       {.failures = 1},
       {100},
       "null"},
      {"unrelated type raised at once",
       {.retryable_exceptions = {error_type<TypeError>()}},
       {.failures = 99},
       {},
       "KeyError"},
      {"a POST that may have reached its server: one call",
       {},
       {.failures = 99, .make_error = [] { return posted_error(/*delivered=*/true); }},
       {},
       "HttpConnectionError"},
      {"a POST that never went out retried",
       {},
       {.failures = 1, .make_error = [] { return posted_error(/*delivered=*/false); }},
       {100},
       "null"},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = run_policy(RetryPolicy(c.options), c.flaky);
    EXPECT_EQ(outcome.waits, c.waits);
    EXPECT_EQ(outcome.result, c.result);
  }
}

TEST(RetryPolicy, ExecuteRaisesTheFinalAttemptsOwnError) {
  static int made = 0;
  Flaky flaky{.failures = 99, .make_error = [] {
                return std::make_exception_ptr(ValueError("attempt " + std::to_string(++made)));
              }};
  try {
    async::run(execute_policy(RetryPolicy({.max_retries = 2}), &flaky, 0), {.virtual_time = true});
    ADD_FAILURE() << "no error";
  } catch (const ValueError& e) {
    EXPECT_EQ(std::string(e.what()), "attempt 3");
  }
  Flaky fine;
  EXPECT_EQ(run_policy(RetryPolicy(), fine, 7).result, "7");
}

// A lambda with a by-value capture, built inside the awaited expression of a coroutine: the
// policy keeps its copy across every retry.
async::Task<Value> retry_a_capturing_lambda(RetryPolicy policy, Flaky* flaky) {
  const std::string suffix(64, 's');
  co_return co_await policy.execute(
      [flaky, suffix](int tag) { return attempt(flaky, tag + static_cast<int>(suffix.size())); },
      1);
}

TEST(RetryPolicy, ExecuteKeepsACapturingLambdaAcrossRetries) {
  Flaky flaky{.failures = 2};
  EXPECT_EQ(async::run(retry_a_capturing_lambda(RetryPolicy(), &flaky), {.virtual_time = true}),
            Value(65));
  EXPECT_EQ(flaky.calls.size(), 3u);
}

}  // namespace
}  // namespace korvel::foundation::resilience
