#include "korvel/core/lifecycle.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvel/async/async.hpp"
#include "support/handled_cancel.hpp"
#include "support/own_cancellation.hpp"

namespace korvel::core {
namespace {

using State = LifecycleState;
using Calls = std::vector<std::string>;

// Records every hook call as "name:old>new".
struct Recorder {
  Calls calls;
  auto hook(std::string name) {
    return [this, name](State old_state, State new_state) {
      calls.push_back(name + ":" + to_string(old_state) + ">" + to_string(new_state));
    };
  }
};

async::Task<void> start_then_stop(LifecycleManager& lifecycle) {
  co_await lifecycle.start();
  EXPECT_TRUE(lifecycle.is_running());
  co_await lifecycle.stop();
}

TEST(LifecycleManager, StartAndStopRunTheHooksOfEachEnteredState) {
  LifecycleManager lifecycle;
  EXPECT_EQ(lifecycle.state(), State::CREATED);
  EXPECT_FALSE(lifecycle.is_running());
  Recorder recorder;
  for (State state : members<State>()) lifecycle.on(state, recorder.hook(to_string(state)));
  lifecycle.on(State::READY, recorder.hook("again"));
  EXPECT_THROW(lifecycle.on(static_cast<State>(99), recorder.hook("none")), KeyError);

  async::run(start_then_stop(lifecycle));

  EXPECT_EQ(lifecycle.state(), State::STOPPED);
  EXPECT_FALSE(lifecycle.is_running());
  EXPECT_EQ(recorder.calls, (Calls{
                                "initializing:created>initializing",
                                "ready:initializing>ready",
                                "again:initializing>ready",
                                "running:ready>running",
                                "shutting_down:running>shutting_down",
                                "stopped:shutting_down>stopped",
                            }));
}

TEST(LifecycleManager, AnyStateIsAcceptedAsTheStartingPoint) {
  struct Case {
    std::string name;
    std::vector<bool> starts;  // true: start, false: stop
    Calls calls;
  };
  const Case cases[] = {
      {"stop before start", {false}, {"s:created>shutting_down", "s:shutting_down>stopped"}},
      {"start while running", {true, true}, {"i:created>initializing", "i:running>initializing"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LifecycleManager lifecycle;
    Recorder recorder;
    lifecycle.on(State::INITIALIZING, recorder.hook("i"));
    lifecycle.on(State::SHUTTING_DOWN, recorder.hook("s"));
    lifecycle.on(State::STOPPED, recorder.hook("s"));
    for (bool start : c.starts) async::run(start ? lifecycle.start() : lifecycle.stop());
    EXPECT_EQ(recorder.calls, c.calls);
  }
}

async::Task<void> awaited_hook(Calls& calls, State, State) {
  co_await async::sleep(5.0);
  calls.push_back("async done");
}

TEST(LifecycleManager, HooksRunOneAfterAnotherAndSeeTheNewState) {
  LifecycleManager lifecycle;
  Calls calls;
  lifecycle.on(State::READY, [&](State, State) -> async::Task<void> {
    return awaited_hook(calls, State::READY, State::READY);
  });
  lifecycle.on(State::READY, [&](State, State) {
    calls.push_back(std::string("plain sees ") + to_string(lifecycle.state()));
  });
  async::run(lifecycle.start(), {.virtual_time = true});
  EXPECT_EQ(calls, (Calls{"async done", "plain sees ready"}));
}

TEST(LifecycleManager, OrdinaryHookErrorsAreDropped) {
  LifecycleManager lifecycle;
  Recorder recorder;
  lifecycle.on(State::INITIALIZING, recorder.hook("first"));
  lifecycle.on(State::INITIALIZING, [](State, State) { throw ValueError("boom"); });
  lifecycle.on(State::INITIALIZING, [](State, State) -> async::Task<void> {
    throw RuntimeError("before the task exists");
  });
  lifecycle.on(State::INITIALIZING, recorder.hook("third"));
  async::run(lifecycle.start());
  EXPECT_EQ(lifecycle.state(), State::RUNNING);
  EXPECT_EQ(recorder.calls, (Calls{"first:created>initializing", "third:created>initializing"}));
}

// Nobody cancelled the start: a hook that stopped a worker of its own failed like one that raises,
// dropped by default and ending the start with propagate_hook_errors (a cancel of the caller:
// CancellationPropagatesWithTheStateAlreadyMoved).
TEST(LifecycleManager, AHooksOwnCancelledErrorIsAHookError) {
  for (const bool propagate : {false, true}) {
    SCOPED_TRACE(propagate ? "propagated" : "dropped");
    LifecycleManager lifecycle({.propagate_hook_errors = propagate});
    Recorder recorder;
    lifecycle.on(State::READY,
                 [](State, State) { return korvel::test_support::stop_own_worker(); });
    lifecycle.on(State::READY, recorder.hook("later"));
    if (propagate) {
      EXPECT_THROW(async::run(lifecycle.start()), async::CancelledError);
      EXPECT_EQ(lifecycle.state(), State::READY);
      EXPECT_TRUE(recorder.calls.empty());
    } else {
      async::run(lifecycle.start());
      EXPECT_EQ(lifecycle.state(), State::RUNNING);
      EXPECT_EQ(recorder.calls, (Calls{"later:initializing>ready"}));
    }
  }
}

// The caller handled a cancel before the start: a hook's own CancelledError is still the hook's
// error (dropped, the later hook runs), and a cancel of that caller still ends the start at once.
TEST(LifecycleManager, AHooksOwnCancelIsItsErrorWhateverTheCallerHandledBefore) {
  LifecycleManager lifecycle;
  Recorder recorder;
  lifecycle.on(State::READY, [](State, State) { return korvel::test_support::stop_own_worker(); });
  lifecycle.on(State::READY, recorder.hook("later"));
  async::run(korvel::test_support::after_a_handled_cancel(lifecycle.start()));
  EXPECT_EQ(lifecycle.state(), State::RUNNING);
  EXPECT_EQ(recorder.calls, (Calls{"later:initializing>ready"}));

  LifecycleManager hanging;
  hanging.on(State::READY, [](State, State) { return async::sleep(60000); });
  EXPECT_TRUE(
      async::run(korvel::test_support::cancelled_at_once_after_a_handled_cancel(hanging.start(), 5),
                 {.virtual_time = true}));
  EXPECT_EQ(hanging.state(), State::READY);
}

TEST(LifecycleManager, HookAddedDuringATransitionRunsOnTheNextEntry) {
  LifecycleManager lifecycle;
  Recorder recorder;
  lifecycle.on(State::RUNNING,
               [&](State, State) { lifecycle.on(State::RUNNING, recorder.hook("late")); });
  async::run(lifecycle.start());
  EXPECT_TRUE(recorder.calls.empty());
  async::run(lifecycle.start());
  EXPECT_EQ(recorder.calls, (Calls{"late:ready>running"}));
}

async::Task<void> cancel_while_ready(LifecycleManager& lifecycle, async::Event& release) {
  auto starting = async::spawn(lifecycle.start());
  co_await async::yield_now();
  starting.cancel();
  try {
    co_await starting;
    ADD_FAILURE() << "start was not cancelled";
  } catch (const async::CancelledError&) {
  }
  release.set();
}

TEST(LifecycleManager, CancellationPropagatesWithTheStateAlreadyMoved) {
  LifecycleManager lifecycle;
  async::Event release;
  Recorder recorder;
  lifecycle.on(State::READY, [&](State, State) { return release.wait(); });
  lifecycle.on(State::READY, recorder.hook("later"));
  lifecycle.on(State::RUNNING, recorder.hook("running"));
  async::run(cancel_while_ready(lifecycle, release));
  EXPECT_EQ(lifecycle.state(), State::READY);
  EXPECT_TRUE(recorder.calls.empty());
}

}  // namespace
}  // namespace korvel::core
