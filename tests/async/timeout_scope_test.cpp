#include "korvel/async/timeout_scope.hpp"

#include <gtest/gtest.h>

#include <string>

#include "async_test_support.hpp"

namespace korvel::async {
namespace {

using test::run_virtual;
using test::value_after;
struct ScopeOutcome {
  std::string outcome;
  bool expired;
};

Task<ScopeOutcome> run_scoped(double deadline_ms, double work_ms) {
  TimeoutScope scope(deadline_ms);
  std::string outcome;
  try {
    outcome = std::to_string(co_await scope.run(value_after(work_ms, 1)));
  } catch (const TimeoutError&) {
    outcome = "TimeoutError";
  } catch (const CancelledError&) {
    outcome = "CancelledError";
  }
  co_return ScopeOutcome{outcome, scope.expired()};
}

Task<ScopeOutcome> cancel_scoped_from_outside() {
  auto scoped = spawn(run_scoped(100, 1000));
  co_await sleep(10);
  scoped.cancel();
  co_return co_await scoped;
}

TEST(TimeoutScope, TellsItsOwnDeadlineFromAnOutsideCancellation) {
  auto in_time = run_virtual(run_scoped(50, 10));
  EXPECT_EQ(in_time.outcome, "1");
  EXPECT_FALSE(in_time.expired);

  auto late = run_virtual(run_scoped(50, 100));
  EXPECT_EQ(late.outcome, "TimeoutError");
  EXPECT_TRUE(late.expired);

  auto cancelled = run_virtual(cancel_scoped_from_outside());
  EXPECT_EQ(cancelled.outcome, "CancelledError");
  EXPECT_FALSE(cancelled.expired);
}

Task<std::string> inner_scope(double inner_ms, bool* inner_expired) {
  TimeoutScope inner(inner_ms);
  try {
    co_await inner.run(sleep(50));
  } catch (const TimeoutError&) {
    *inner_expired = inner.expired();
    co_return "inner TimeoutError";
  } catch (const CancelledError&) {
    *inner_expired = inner.expired();
    throw;
  }
  co_return "inner finished";
}

Task<std::string> outer_scope(double outer_ms, double inner_ms, bool* inner_expired) {
  TimeoutScope outer(outer_ms);
  try {
    co_return co_await outer.run(inner_scope(inner_ms, inner_expired));
  } catch (const TimeoutError&) {
    co_return "outer TimeoutError";
  }
}

TEST(TimeoutScope, NestedScopesEachClaimOnlyTheirOwnDeadline) {
  struct Case {
    double outer_ms;
    double inner_ms;
    std::string outcome;
    bool inner_expired;
  };
  const Case cases[] = {
      {10, 20, "outer TimeoutError", false},
      {20, 10, "inner TimeoutError", true},
      {100, 100, "inner finished", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outcome);
    bool inner_expired = false;
    EXPECT_EQ(run_virtual(outer_scope(c.outer_ms, c.inner_ms, &inner_expired)), c.outcome);
    EXPECT_EQ(inner_expired, c.inner_expired);
  }
}

Task<int> wait_for_event(Event* event) {
  co_await event->wait();
  co_return 9;
}

Task<ScopeOutcome> finish_as_the_deadline_fires() {
  Event event;
  // Set first, so the work is already woken when the deadline fires at the same time.
  current_loop().call_later(30, [&event] { event.set(); });
  TimeoutScope scope(30);
  const int value = co_await scope.run(wait_for_event(&event));
  co_await sleep(10);  // and no cancellation is left behind
  co_return ScopeOutcome{std::to_string(value), scope.expired()};
}

TEST(TimeoutScope, WorkWokenBeforeTheDeadlineFiresKeepsItsValue) {
  auto outcome = run_virtual(finish_as_the_deadline_fires());
  EXPECT_EQ(outcome.outcome, "9");
  EXPECT_TRUE(outcome.expired);
}

// The work is woken, then the deadline and an outside cancel both land before the task resumes.
Task<std::string> finish_as_the_deadline_and_a_cancel_land(TaskHandle<std::string>* self) {
  Event event;
  current_loop().call_later(30, [&event] { event.set(); });
  TimeoutScope scope(30);
  current_loop().call_later(30, [self] { self->cancel(); });
  const int value = co_await scope.run(wait_for_event(&event));
  EXPECT_EQ(value, 9);
  try {
    co_await sleep(10);
  } catch (const CancelledError&) {
    co_return "outside cancellation kept@" + test::now();
  }
  co_return "slept";
}

Task<std::string> run_and_cancel_at_the_deadline() {
  TaskHandle<std::string> task;
  task = spawn(finish_as_the_deadline_and_a_cancel_land(&task));
  co_return co_await task;
}

TEST(TimeoutScope, WithdrawingItsOwnRequestKeepsAnOutsideOne) {
  EXPECT_EQ(run_virtual(run_and_cancel_at_the_deadline()), "outside cancellation kept@30");
}

}  // namespace
}  // namespace korvel::async
