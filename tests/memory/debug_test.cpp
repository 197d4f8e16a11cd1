// Stage tracing: what an enabled stage logs, in which order, and what a disabled one leaves alone.
#include "korvel/memory/debug.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/run.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/logging/capture.hpp"
#include "support/cancel_after.hpp"
#include "support/handled_cancel.hpp"
#include "support/log_records.hpp"
#include "support/manual_clock.hpp"
#include "support/own_cancellation.hpp"

namespace korvel::memory {
namespace {

using Steps = std::function<void(StageTrace&)>;

// Runs `steps` on the trace, takes `ms` of monotonic time, then answers 7.
async::Task<int> block(StageTrace& trace, Steps steps,
                       korvel::test_support::ManualMonotonicClock* clock, double ms) {
  if (clock) clock->advance_ms(ms);
  steps(trace);
  co_return 7;
}

struct Traced {
  std::vector<std::string> events;
  std::vector<logging::CapturedEvent> captured;
};

// Runs one stage "plan" of a context; the events it logged, or the error it raised.
Traced run_stage(const DebugContext& debug, Steps steps, double ms = 12.3456) {
  korvel::test_support::ManualMonotonicClock clock;
  logging::LogCapture capture;
  const int answer = async::run(
      debug.stage("plan", [&](StageTrace& trace) { return block(trace, steps, &clock, ms); }));
  EXPECT_EQ(answer, 7);
  Traced traced;
  for (auto& event : capture.events()) {
    if (event.logger_name != "memory.debug") continue;
    traced.events.push_back(event.event);
    traced.captured.push_back(event);
  }
  return traced;
}

const DebugContext ENABLED{true, logging::Logger("memory.debug")};

TEST(DebugContext, AnEnabledStageLogsItsInputAndCompletion) {
  const Traced traced = run_stage(ENABLED, [](StageTrace& t) { t.input({{"query", "tea"}}); });
  ASSERT_EQ(traced.events, (std::vector<std::string>{"plan_input", "plan_completed"}));
  EXPECT_EQ(traced.captured[0].fields, (Value{{"query", "tea"}}));
  EXPECT_EQ(traced.captured[1].level, logging::Level::DEBUG);
  EXPECT_EQ(traced.captured[1].fields.dump(),
            R"({"latency_ms":12.35,"has_input":true,"has_output":false})");
}

TEST(DebugContext, LatencyIsRoundedToTheEvenHundredth) {
  const Traced traced = run_stage(
      ENABLED, [](StageTrace&) {}, 0.125);
  EXPECT_EQ(traced.captured.at(0).fields["latency_ms"], 0.12);
  EXPECT_EQ(traced.captured.at(0).fields["has_input"], false);
}

TEST(DebugContext, TraceCallsShapeTheEvents) {
  struct Case {
    const char* name;
    Steps steps;
    std::vector<std::string> events;
    Value completed;
  };
  const Case cases[] = {
      {"input without fields still counts",
       [](StageTrace& t) { t.input(); },
       {"plan_input", "plan_completed"},
       Value{{"latency_ms", 12.35}, {"has_input", true}, {"has_output", false}}},
      {"each output logs, the last one is kept",
       [](StageTrace& t) {
         t.output({{"hits", 1}});
         t.output({{"hits", 2}});
       },
       {"plan_output", "plan_output", "plan_completed"},
       Value{{"latency_ms", 12.35}, {"has_input", false}, {"has_output", true}}},
      {"a block's own latency is overwritten, other metrics stay silent",
       [](StageTrace& t) {
         t.metric("latency_ms", 5);
         t.metric("candidates", 30);
       },
       {"plan_completed"},
       Value{{"latency_ms", 12.35}, {"has_input", false}, {"has_output", false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Traced traced = run_stage(ENABLED, c.steps);
    EXPECT_EQ(traced.events, c.events);
    EXPECT_EQ(traced.captured.back().fields, c.completed);
  }
}

// Raises ValueError, or with `cancel` the CancelledError of a worker the block stopped itself.
async::Task<void> failing(StageTrace& trace, bool cancel) {
  trace.input({{"query", "tea"}});
  if (cancel) co_await test_support::stop_own_worker();
  throw ValueError("bad plan");
}

// Waits until its caller is cancelled.
async::Task<void> waiting(StageTrace& trace) {
  trace.input({{"query", "tea"}});
  co_await async::sleep(60000);
}

TEST(DebugContext, AnErrorIsLoggedBeforeTheCompletionAndRaisedUnchanged) {
  logging::LogCapture capture;
  EXPECT_THROW(async::run(ENABLED.stage("plan", [](StageTrace& t) { return failing(t, false); })),
               ValueError);
  const auto events = capture.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1].event, "plan_error");
  EXPECT_EQ(events[1].level, logging::Level::ERROR);
  EXPECT_EQ(events[1].fields, (Value{{"error", "bad plan"}, {"error_type", "ValueError"}}));
  EXPECT_EQ(events[2].event, "plan_completed");
}

TEST(DebugContext, TheCallersCancelSkipsTheErrorEventTheBlocksOwnCancelIsAnError) {
  // Whatever the caller handled before.
  for (const bool handled_before : {false, true}) {
    SCOPED_TRACE(handled_before ? "caller that handled a cancel before" : "fresh caller");
    {
      logging::LogCapture capture;
      EXPECT_TRUE(async::run(
          korvel::test_support::cancelled_after(
              test_support::by_caller(handled_before, ENABLED.stage("plan", waiting)), 10),
          {.virtual_time = true}));
      EXPECT_EQ(korvel::test_support::event_names_from(capture, "memory.debug"),
                (std::vector<std::string>{"plan_input", "plan_completed"}));
    }
    logging::LogCapture capture;
    EXPECT_THROW(
        async::run(test_support::by_caller(
            handled_before, ENABLED.stage("plan", [](StageTrace& t) { return failing(t, true); }))),
        async::CancelledError);
    EXPECT_EQ(korvel::test_support::event_names_from(capture, "memory.debug"),
              (std::vector<std::string>{"plan_input", "plan_error", "plan_completed"}));
    const auto events = capture.events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1].level, logging::Level::ERROR);
    EXPECT_EQ(events[1].fields, (Value{{"error", ""}, {"error_type", "CancelledError"}}));
  }
}

TEST(DebugContext, DisabledOrWithoutALoggerNothingIsLogged) {
  for (const DebugContext& quiet : {DebugContext(), DebugContext(true), DebugContext(false)}) {
    SCOPED_TRACE(quiet.enabled());
    logging::LogCapture capture;
    const Traced traced = run_stage(quiet, [](StageTrace& t) {
      t.input({{"query", "tea"}});
      t.output();
      t.metric("latency_ms", 1);
      t.error(ValueError("ignored"));
    });
    EXPECT_TRUE(traced.events.empty());
    EXPECT_THROW(async::run(quiet.stage("plan", [](StageTrace& t) { return failing(t, false); })),
                 ValueError);
    EXPECT_TRUE(capture.events().empty());
  }
}

}  // namespace
}  // namespace korvel::memory
