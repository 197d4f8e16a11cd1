#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/event_loop.hpp"
#include "korvel/async/handle.hpp"
#include "korvel/async/run.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/errors/retryable.hpp"
#include "korvel/errors/tool.hpp"
#include "korvel/logging/capture.hpp"
#include "korvel/tools/runtime.hpp"
#include "support/cancel_after.hpp"
#include "support/handled_cancel.hpp"
#include "support/log_records.hpp"
#include "support/manual_clock.hpp"
#include "support/own_cancellation.hpp"
#include "tools/tool_test_support.hpp"

namespace korvel::tools {
namespace {

enum class Step {
  OK,
  FAIL,
  FAIL_EMPTY,
  TOOL_TIMEOUT,
  PERMANENT,
  HANG,
  HANG_THEN_RAISE,
  SLOW_BACKEND,
  WRAPPED,
  FOREIGN_PERMANENT,
  OWN_CANCEL,
  OWN_CANCEL_SAYING,
  FAIL_AT_10
};

class Permanent : public errors::ToolError {
 public:
  Permanent() : errors::ToolError("permanent") {}
  bool retryable() const noexcept override { return false; }
};

// An error outside the tool errors that says it must not be tried again (a client's error whose
// request already reached its server).
class ForeignPermanent : public RuntimeError, public errors::Retryable {
 public:
  ForeignPermanent() : RuntimeError("already sent") {}
  bool retryable() const noexcept override { return false; }
};

// Serves the tool "t", behaving at each attempt as its script says (the last step repeats).
class ScriptedProvider : public ToolProvider {
 public:
  std::vector<Step> script{Step::OK};
  int attempts = 0;

  std::string name() const override { return "scripted"; }
  int priority() const override { return 50; }
  async::Task<bool> has_tool(std::string) override { co_return true; }
  async::Task<ToolDescriptor> describe(std::string name) override {
    co_return testing::descriptor(name, "scripted");
  }
  async::Task<std::vector<ToolDescriptor>> list_tools() override { co_return {}; }
  async::Task<bool> health_check() override { co_return true; }
  async::Task<Value> execute(core::ToolCall call, ToolContextPtr) override {
    const Step step = script[std::min<std::size_t>(attempts, script.size() - 1)];
    ++attempts;
    switch (step) {
      case Step::OK: {
        co_return "done";
      }
      case Step::FAIL:
        throw ValueError("boom");
      case Step::FAIL_EMPTY:
        throw ValueError("");
      case Step::TOOL_TIMEOUT:
        throw errors::ToolTimeoutError(call.name, 5);
      case Step::PERMANENT:
        throw Permanent();
      case Step::HANG:
        co_await async::sleep(1e9);
        break;
      case Step::HANG_THEN_RAISE:
        try {
          co_await async::sleep(1e9);
        } catch (const async::CancelledError&) {
          throw ValueError("cut off");
        }
        break;
      case Step::SLOW_BACKEND:
        throw TimeoutError("slow backend");
      case Step::WRAPPED:
        throw errors::ToolExecutionError(call.name, "inner");
      case Step::FOREIGN_PERMANENT:
        throw ForeignPermanent();
      case Step::OWN_CANCEL:
        co_await test_support::stop_own_worker();
        break;
      case Step::OWN_CANCEL_SAYING:
        throw async::CancelledError("pool closed");
      case Step::FAIL_AT_10:
        co_await async::sleep(10);
        throw ValueError("backend failed");
    }
    co_return nullptr;
  }
};

struct Outcome {
  ToolRuntimeResult result;
  double elapsed_ms = 0;
};

async::Task<Outcome> timed(ToolRuntime* runtime) {
  const double start = async::current_loop().time();
  ToolRuntimeResult result = co_await runtime->execute({.id = "c", .name = "t"}, nullptr);
  co_return Outcome{std::move(result), async::current_loop().time() - start};
}

TEST(AttemptLoop, RetriesWaitsAndTimeOuts) {
  struct Case {
    std::string label;
    std::vector<Step> script;
    int max_retries;
    int attempts;
    double elapsed_ms;
    std::string error_code;  // empty: success
    std::string message;
    std::string warning;
  };
  const std::string failed = "Execution failed for tool 't': ";
  const std::vector<Case> cases = {
      {"retryable failure", {Step::FAIL}, 3, 4, 700, "ToolExecutionError", failed + "boom", ""},
      {"empty text",
       {Step::FAIL_EMPTY},
       3,
       4,
       700,
       "ToolExecutionError",
       failed + "unknown error",
       ""},
      {"no retries", {Step::FAIL}, 0, 1, 0, "ToolExecutionError", failed + "boom", ""},
      {"third attempt succeeds", {Step::FAIL, Step::FAIL, Step::OK}, 3, 3, 300, "", "", ""},
      {"tool's own time-out error",
       {Step::TOOL_TIMEOUT},
       3,
       1,
       0,
       "ToolTimeoutError",
       "Tool 't' timed out after 5ms",
       ""},
      {"not retryable", {Step::PERMANENT}, 3, 1, 0, "ToolExecutionError", failed + "permanent", ""},
      {"not retryable, outside the tool errors",
       {Step::FOREIGN_PERMANENT},
       3,
       1,
       0,
       "ToolExecutionError",
       failed + "already sent",
       ""},
      {"own deadline",
       {Step::HANG},
       3,
       1,
       1000,
       "ToolTimeoutError",
       "Tool 't' timed out after 1000ms",
       "tool 't' was cancelled at 1000ms and will NOT be retried"},
      {"own deadline, tool reports",
       {Step::HANG_THEN_RAISE},
       3,
       1,
       1000,
       "ToolTimeoutError",
       "Tool 't' timed out after 1000ms",
       "tool 't' was cancelled at 1000ms and will NOT be retried; it reported ValueError: cut off"},
      {"reported time-out is retried",
       {Step::SLOW_BACKEND},
       3,
       4,
       700,
       "ToolExecutionError",
       failed + "tool 't' reported a timeout",
       ""},
      // Its work may have reached the other side before the tool cancelled its own part.
      {"own cancel is a failure not tried again",
       {Step::OWN_CANCEL},
       3,
       1,
       0,
       "ToolExecutionError",
       failed + "CancelledError",
       ""},
      {"own cancel, though the next attempt would succeed",
       {Step::OWN_CANCEL, Step::OK},
       3,
       1,
       0,
       "ToolExecutionError",
       failed + "CancelledError",
       ""},
      {"own cancel with a text",
       {Step::OWN_CANCEL_SAYING},
       0,
       1,
       0,
       "ToolExecutionError",
       failed + "pool closed",
       ""},
      {"tool errors are wrapped again",
       {Step::WRAPPED},
       0,
       1,
       0,
       "ToolExecutionError",
       failed + failed + "inner",
       ""},
  };
  // Whatever the caller handled before the call.
  for (const bool handled_before : {false, true})
    for (const auto& c : cases) {
      SCOPED_TRACE(c.label + (handled_before ? ", by a caller that handled a cancel before" : ""));
      auto provider = std::make_shared<ScriptedProvider>();
      provider->script = c.script;
      auto policy = std::make_shared<ToolExecutionPolicy>(
          ToolExecutionPolicy{.timeout_ms = 1000, .retry = {.max_retries = c.max_retries}});
      ToolRuntime runtime({.policy = policy});
      runtime.provider_registry().register_(provider);
      logging::LogCapture capture;
      const Outcome outcome = async::run(test_support::by_caller(handled_before, timed(&runtime)),
                                         {.virtual_time = true});
      EXPECT_EQ(provider->attempts, c.attempts);
      EXPECT_DOUBLE_EQ(outcome.elapsed_ms, c.elapsed_ms);
      EXPECT_EQ(outcome.result.success, c.error_code.empty());
      if (!c.error_code.empty()) {
        EXPECT_EQ(outcome.result.error_code, c.error_code);
        EXPECT_EQ(outcome.result.error_message, c.message);
        EXPECT_EQ(outcome.result.provider, "scripted");
        EXPECT_FALSE(outcome.result.permission_checked);
      }
      const auto warnings = korvel::test_support::messages_from(capture, "korvel.tools.runtime");
      EXPECT_EQ(warnings, c.warning.empty() ? std::vector<std::string>{}
                                            : std::vector<std::string>{c.warning});
    }
}

async::Task<bool> cancel_then_call(ToolRuntime* runtime, ScriptedProvider* provider) {
  auto handle = async::spawn(runtime->execute({.id = "c", .name = "t"}, nullptr));
  co_await async::sleep(10);
  handle.cancel();
  bool cancelled = false;
  try {
    co_await handle;
  } catch (const async::CancelledError&) {
    cancelled = true;
  }
  provider->script = {Step::OK};
  const ToolRuntimeResult next = co_await runtime->execute({.id = "d", .name = "t"}, nullptr);
  co_return cancelled&& next.success;
}

TEST(AttemptLoop, OutsideCancellationPassesAndCountsNothing) {
  auto provider = std::make_shared<ScriptedProvider>();
  provider->script = {Step::HANG};
  // One recorded failure would open this breaker and refuse the next call.
  auto policy = std::make_shared<ToolExecutionPolicy>(ToolExecutionPolicy{
      .timeout_ms = 1e9, .circuit_breaker = std::make_shared<CircuitBreaker>(1, 30000.0)});
  ToolRuntime runtime({.policy = policy});
  runtime.provider_registry().register_(provider);
  EXPECT_TRUE(async::run(cancel_then_call(&runtime, provider.get()), {.virtual_time = true}));
  // A caller that handled a cancel of its own before is cancelled at once all the same.
  provider->script = {Step::HANG};
  EXPECT_TRUE(async::run(test_support::cancelled_at_once_after_a_handled_cancel(
                             runtime.execute({.id = "e", .name = "t"}, nullptr), 10),
                         {.virtual_time = true}));
  provider->script = {Step::OK};
  EXPECT_TRUE(async::run(runtime.execute({.id = "f", .name = "t"}, nullptr)).success);
}

// A tool whose catch-all turns its caller's cancel into an ordinary error is not tried again (the
// next attempt would succeed), and its caller still gets the cancel: a fresh caller, and one that
// handled a cancel before.
TEST(AttemptLoop, CallersCancelTheToolTurnedIntoAnErrorStillCancels) {
  for (const bool handled_before : {false, true}) {
    SCOPED_TRACE(handled_before ? "a caller that handled a cancel before" : "a fresh caller");
    auto provider = std::make_shared<ScriptedProvider>();
    provider->script = {Step::HANG_THEN_RAISE, Step::OK};
    ToolRuntime runtime;
    runtime.provider_registry().register_(provider);
    EXPECT_TRUE(
        async::run(test_support::cancelled_after(
                       test_support::by_caller(handled_before,
                                               runtime.execute({.id = "c", .name = "t"}, nullptr)),
                       10),
                   {.virtual_time = true}));
    EXPECT_EQ(provider->attempts, 1);
  }
}

// Cancels `*target` after 10 ms: its timer is armed before the tool's, so the cancel comes in the
// very turn in which the tool's backend fails, still on its way when the error reaches the runtime.
async::Task<void> cancel_at_10(async::TaskHandle<void>* target) {
  co_await async::sleep(10);
  target->cancel();
}

// Calls the tool and counts the CancelledErrors it gets, then goes on: one at its next await too.
async::Task<void> call_and_go_on(ToolRuntime* runtime, int* cancels) {
  try {
    co_await runtime->execute({.id = "c", .name = "t"}, nullptr);
  } catch (const async::CancelledError&) {
    ++*cancels;
  }
  try {
    co_await async::sleep(1);
  } catch (const async::CancelledError&) {
    ++*cancels;
  }
}

// The tool fails in the very turn its caller is cancelled: the call is not tried again, and the one
// cancel reaches the caller once, not again at its next await.
TEST(AttemptLoop, ACancelOnItsWayAsTheToolFailsReachesTheCallerOnce) {
  auto provider = std::make_shared<ScriptedProvider>();
  provider->script = {Step::FAIL_AT_10, Step::OK};
  ToolRuntime runtime;
  runtime.provider_registry().register_(provider);
  int cancels = 0;
  async::run(
      [](ToolRuntime* runtime, int* cancels) -> async::Task<void> {
        async::TaskHandle<void> caller;
        auto canceller = async::spawn(cancel_at_10(&caller));
        caller = async::spawn(call_and_go_on(runtime, cancels));
        co_await caller;
        co_await canceller;
      }(&runtime, &cancels),
      {.virtual_time = true});
  EXPECT_EQ(cancels, 1);
  EXPECT_EQ(provider->attempts, 1);
}

TEST(AttemptLoop, BreakerOpensPerToolAndRecovers) {
  korvel::test_support::ManualMonotonicClock clock;
  auto provider = std::make_shared<ScriptedProvider>();
  auto policy =
      std::make_shared<ToolExecutionPolicy>(ToolExecutionPolicy{.retry = {.max_retries = 0}});
  ToolRuntime runtime({.policy = policy});
  runtime.provider_registry().register_(provider);
  auto call = [&] { return async::run(runtime.execute({.id = "c", .name = "t"}, nullptr)); };

  provider->script = {Step::FAIL, Step::FAIL, Step::FAIL, Step::FAIL, Step::OK, Step::FAIL};
  for (int i = 0; i < 9; ++i) call();  // four failures, a success, four failures
  EXPECT_TRUE(call().error_code != "ToolCircuitBreakerOpenError");  // fifth in a row opens it
  const int attempts = provider->attempts;
  const ToolRuntimeResult refused = call();
  EXPECT_EQ(refused.error_code, "ToolCircuitBreakerOpenError");
  EXPECT_EQ(refused.error_message, "Circuit breaker open for tool 't' after 5 failures");
  EXPECT_EQ(provider->attempts, attempts);
  EXPECT_EQ(async::run(runtime.execute({.id = "c", .name = "u"}, nullptr)).error_code,
            "ToolExecutionError");  // another tool has its own breaker

  clock.advance_ms(29999);
  EXPECT_EQ(call().error_code, "ToolCircuitBreakerOpenError");
  clock.advance_ms(1);
  EXPECT_EQ(call().error_code, "ToolExecutionError");  // half open: a failure reopens at once
  EXPECT_EQ(call().error_code, "ToolCircuitBreakerOpenError");
  clock.advance_ms(30000);
  provider->script = {Step::OK};
  provider->attempts = 0;
  EXPECT_TRUE(call().success);
  EXPECT_TRUE(call().success);
}

}  // namespace
}  // namespace korvel::tools
