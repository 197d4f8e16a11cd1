#include "korvel/foundation/resilience/fallback_executor.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "korvel/async/handle.hpp"
#include "korvel/async/run.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/host/errors.hpp"
#include "support/handled_cancel.hpp"
#include "support/log_records.hpp"
#include "support/own_cancellation.hpp"

namespace korvel::foundation::resilience {
namespace {

// What a scripted step does on each call, in turn: "null", "fail", "slow" (sleeps an hour),
// "own cancel" (raises the CancelledError of a worker it stopped itself) or a value text returned
// as is.
struct Script {
  std::vector<std::string> outcomes;
  int calls = 0;
};

async::Task<Value> scripted(std::shared_ptr<Script> script, std::string query) {
  const std::string& outcome =
      script->outcomes[std::min<std::size_t>(script->calls, script->outcomes.size() - 1)];
  ++script->calls;
  if (outcome == "fail") throw RuntimeError("step broke on " + query);
  if (outcome == "slow") co_await async::sleep(3600000.0);
  if (outcome == "own cancel") co_await test_support::stop_own_worker();
  if (outcome == "null") co_return nullptr;
  co_return outcome;
}

using Chain = FallbackExecutor<Value, std::string>;

Chain::Step step(const std::string& name, std::shared_ptr<Script> script,
                 std::shared_ptr<CircuitBreaker> breaker = nullptr) {
  return {.name = name,
          .executor = [script](std::string query) { return scripted(script, std::move(query)); },
          .circuit_breaker = std::move(breaker),
          .timeout_ms = 1000.0};
}

async::Task<Value> execute_chain(Chain* chain, std::string query) {
  co_return co_await chain->execute(std::move(query));
}

// With `handled_before`, by a caller that handled a cancel of its own before.
Value run_chain(Chain& chain, bool handled_before = false) {
  return async::run(test_support::by_caller(handled_before, execute_chain(&chain, "q")),
                    {.virtual_time = true});
}

TEST(FallbackExecutor, ReturnsTheFirstNonNullResult) {
  auto first = std::make_shared<Script>(Script{{"null"}});
  auto second = std::make_shared<Script>(Script{{"found"}});
  auto breaker_1 = std::make_shared<CircuitBreaker>(CircuitBreakerConfig{.success_threshold = 5});
  auto breaker_2 = std::make_shared<CircuitBreaker>(CircuitBreakerConfig{.success_threshold = 5});
  breaker_1->record_failure();
  breaker_2->record_failure();
  Chain chain({step("a", first, breaker_1), step("b", second, breaker_2)});
  EXPECT_EQ(run_chain(chain), "found");
  // Both steps reported a success: the failure runs were cleared.
  EXPECT_EQ(breaker_1->failure_count(), 0);
  EXPECT_EQ(breaker_2->failure_count(), 0);

  Chain empty({});
  EXPECT_TRUE(run_chain(empty).is_null());
}

TEST(FallbackExecutor, SkipsRefusingBreakersAndRecordsOneOutcomePerStep) {
  auto open = std::make_shared<CircuitBreaker>(CircuitBreakerConfig{.failure_threshold = 1});
  open->record_failure();
  auto guarded = std::make_shared<Script>(Script{{"never"}});
  auto flaky = std::make_shared<Script>(Script{{"fail", "fail", "ok"}});
  auto flaky_breaker = std::make_shared<CircuitBreaker>();
  Chain chain({step("open", guarded, open), step("flaky", flaky, flaky_breaker)});
  EXPECT_EQ(run_chain(chain), "ok");
  EXPECT_EQ(guarded->calls, 0);
  EXPECT_EQ(flaky->calls, 3);  // the default policy retried inside the step
  EXPECT_EQ(flaky_breaker->failure_count(), 0);
}

TEST(FallbackExecutor, LogsEachDroppedStepErrorAndMovesOn) {
  ::korvel::logging::LogCapture log;
  auto broken = std::make_shared<Script>(Script{{"fail"}});
  auto slow = std::make_shared<Script>(Script{{"slow"}});
  auto last = std::make_shared<Script>(Script{{"null"}});
  auto broken_breaker = std::make_shared<CircuitBreaker>();
  auto slow_breaker = std::make_shared<CircuitBreaker>();
  Chain chain({step("keyword", broken, broken_breaker), step("vector", slow, slow_breaker),
               step("last", last)},
              RetryPolicy({.max_retries = 0}));
  EXPECT_TRUE(run_chain(chain).is_null());
  EXPECT_EQ(broken->calls, 1);
  EXPECT_EQ(broken_breaker->failure_count(), 1);
  EXPECT_EQ(slow_breaker->failure_count(), 1);  // cut off at its own time-out
  EXPECT_EQ(last->calls, 1);
  const auto messages =
      test_support::messages_from(log, "korvel.foundation.resilience.fallback_executor");
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0],
            "Fallback step 'keyword' failed (RuntimeError: step broke on q); trying the next step");
  EXPECT_TRUE(messages[1].starts_with("Fallback step 'vector' failed (TimeoutError: "))
      << messages[1];
}

// Nobody cancelled the request: a step's own CancelledError fails that step like any error, after
// one call (never retried), and the next step serves (a cancel of the caller: below).
TEST(FallbackExecutor, AStepsOwnCancelledErrorFailsTheStep) {
  // Whatever the caller handled before.
  for (const bool handled_before : {false, true})
    for (const int retries : {0, 3}) {
      SCOPED_TRACE(std::to_string(retries) +
                   (handled_before ? ", caller that handled a cancel before" : ""));
      ::korvel::logging::LogCapture log;
      auto own = std::make_shared<Script>(Script{{"own cancel"}});
      auto breaker = std::make_shared<CircuitBreaker>();
      auto backup = std::make_shared<Script>(Script{{"backup"}});
      Chain chain({step("own", own, breaker), step("b", backup)},
                  RetryPolicy({.max_retries = retries}));
      EXPECT_EQ(run_chain(chain, handled_before), "backup");
      EXPECT_EQ(own->calls, 1);
      EXPECT_EQ(breaker->failure_count(), 1);
      EXPECT_EQ(test_support::messages_from(log, "korvel.foundation.resilience.fallback_executor"),
                (std::vector<std::string>{
                    "Fallback step 'own' failed (CancelledError: ); trying the next step"}));
    }
}

TEST(FallbackExecutor, NonRetryableErrorsFailTheStepAfterOneCall) {
  auto broken = std::make_shared<Script>(Script{{"fail"}});
  auto breaker = std::make_shared<CircuitBreaker>();
  auto backup = std::make_shared<Script>(Script{{"backup"}});
  Chain chain({step("a", broken, breaker), step("b", backup)},
              RetryPolicy({.retryable_exceptions = {error_type<TimeoutError>()}}));
  EXPECT_EQ(run_chain(chain), "backup");
  EXPECT_EQ(broken->calls, 1);
  EXPECT_EQ(breaker->failure_count(), 1);
}

async::Task<void> cancel_during_step(Chain* chain, std::shared_ptr<Script> slow) {
  auto handle = async::spawn(execute_chain(chain, "q"));
  co_await async::sleep(10.0);
  handle.cancel();
  EXPECT_THROW(co_await handle, async::CancelledError);
  EXPECT_EQ(slow->calls, 1);
}

TEST(FallbackExecutor, CancellationPassesThroughAndRecordsNothing) {
  auto slow = std::make_shared<Script>(Script{{"slow"}});
  auto after = std::make_shared<Script>(Script{{"never"}});
  auto breaker = std::make_shared<CircuitBreaker>();
  Chain chain({step("slow", slow, breaker), step("after", after)});
  async::run(cancel_during_step(&chain, slow), {.virtual_time = true});
  EXPECT_EQ(breaker->failure_count(), 0);
  EXPECT_EQ(after->calls, 0);
  // A caller that handled a cancel of its own before is cancelled at once all the same.
  EXPECT_TRUE(async::run(
      test_support::cancelled_at_once_after_a_handled_cancel(execute_chain(&chain, "q"), 10.0),
      {.virtual_time = true}));
  EXPECT_EQ(breaker->failure_count(), 0);
  EXPECT_EQ(after->calls, 0);
}

}  // namespace
}  // namespace korvel::foundation::resilience
