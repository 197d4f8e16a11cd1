// A landing ends before its call returns: a caller that gives up waits for the step and then
// raises, and the step's rest after the give-up has one bound, which every await of it counts
// against, also when the loop's end gave it up.
#include "korvel/async/landing.hpp"

#include <gtest/gtest.h>

#include <exception>
#include <limits>
#include <string>
#include <vector>

#include "async_test_support.hpp"

namespace korvel::async {
namespace {

// What the steps of one scenario left; outlives its loop.
struct Book {
  std::vector<std::string> landed;
  Event never;
  bool leftover_cut = false;
  double caller_raised_at = -1;
};

Task<void> wait_for_ever(Book* book) {
  try {
    co_await book->never.wait();
  } catch (const CancelledError&) {
    book->leftover_cut = true;
    throw;
  }
}

// One await of a step: a write that takes `ms` of loop time (none when negative: a read that never
// answers), landing under `name`.
struct Await {
  std::string name;
  double ms;
};

Task<void> step_of(Book* book, std::vector<Await> awaits, bool leaving) {
  if (leaving) spawn(wait_for_ever(book));
  for (const Await& await : awaits) {
    if (await.ms < 0) {
      co_await book->never.wait();
    } else {
      co_await sleep(await.ms);
    }
    book->landed.push_back(await.name);
  }
}

Task<void> record(Book* book, std::vector<Await> awaits, bool leaving) {
  Landing landing;
  try {
    co_await landing.run(step_of(book, std::move(awaits), leaving));
  } catch (const CancelledError&) {
    book->caller_raised_at = current_loop().time();
    throw;
  }
}

// A caller cut by a time-out while its landing runs raises when the step has ended, not before:
// what it finds stored then is what stays stored.
TEST(Landing, ACallerGivingUpRaisesOnceTheStepHasEnded) {
  struct Case {
    const char* name;
    std::vector<Await> awaits;
    std::vector<std::string> landed;
    double raised_at;
  };
  const std::vector<Case> cases{
      {"two writes that answer", {{"w0", 3000}, {"w1", 3000}}, {"w0", "w1"}, 6000},
      {"the bound cuts the second write", {{"w0", 3000}, {"w1", 9000}}, {"w0"}, 10300},
      {"a read that never answers is cut alike", {{"r", -1}, {"w", 1}}, {}, 10300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Book book;
    test::run_virtual([](Book* book, std::vector<Await> awaits) -> Task<void> {
      EXPECT_THROW(co_await wait_for(record(book, std::move(awaits), false), 300), TimeoutError);
      const std::vector<std::string> at_return = book->landed;
      co_await sleep(60000);
      EXPECT_EQ(book->landed, at_return);  // nothing of the call ran after it returned
    }(&book, c.awaits));
    EXPECT_EQ(book.landed, c.landed);
    EXPECT_EQ(book.caller_raised_at, c.raised_at);
  }
}

Task<void> cancel_twice(TaskHandle<void> caller) {
  co_await sleep(100);
  caller.cancel();
  co_await sleep(100);
  caller.cancel();
}

TEST(Landing, FurtherCancelsOfAGivenUpCallerNeitherCutNorStretchTheStep) {
  Book book;
  test::run_virtual([](Book* book) -> Task<void> {
    TaskHandle<void> caller = spawn(record(book, {{"w0", 3000}, {"w1", 3000}}, false));
    spawn(cancel_twice(caller));
    EXPECT_THROW(co_await caller, CancelledError);
  }(&book));
  EXPECT_EQ(book.landed, (std::vector<std::string>{"w0", "w1"}));
  EXPECT_EQ(book.caller_raised_at, 6000);
}

// When a call, run in a task of its own and cancelled at `cancel_at` (never when infinite),
// returned, and whether it raised CancelledError; nothing of it may run on after it returned.
struct Returned {
  double at = -1;
  bool raised = false;
};

Task<Returned> returned_from(Book* book, Task<void> call, double cancel_at) {
  TaskHandle<void> caller = spawn(std::move(call));
  if (cancel_at < std::numeric_limits<double>::infinity()) {
    co_await sleep(cancel_at);
    caller.cancel();
  }
  Returned returned;
  try {
    co_await caller;
  } catch (const CancelledError&) {
    returned.raised = true;
  }
  returned.at = current_loop().time();
  const std::vector<std::string> at_return = book->landed;
  co_await sleep(60000);
  EXPECT_EQ(book->landed, at_return);
  co_return returned;
}

// A caller that, handling the cancel of its own caller, lands what it must (a record of what
// landed before the cut) marks where its call began and begins that landing given up: its step has
// the landing's bound from its own start, so it lands what answers and never waits for good.
Task<void> record_since(Book* book, std::vector<Await> awaits, CancelMark since) {
  Landing landing;
  co_await landing.run(step_of(book, std::move(awaits), false), since);
}

Task<void> land_then_record(Book* book, std::vector<Await> first, std::vector<Await> then) {
  const CancelMark mark;
  std::exception_ptr cancel;
  try {
    co_await record(book, std::move(first), false);
  } catch (const CancelledError&) {
    cancel = std::current_exception();
  }
  co_await record_since(book, std::move(then), mark);
  if (cancel) std::rethrow_exception(cancel);
}

Task<void> land_after_cleanup(Book* book, std::vector<Await> cleanup, std::vector<Await> then) {
  const CancelMark mark;
  std::exception_ptr cancel;
  try {
    co_await book->never.wait();
  } catch (const CancelledError&) {
    cancel = std::current_exception();
  }
  co_await step_of(book, std::move(cleanup), false);
  co_await record_since(book, std::move(then), mark);
  std::rethrow_exception(cancel);
}

TEST(Landing, ALandingBegunAfterItsCallerGaveUpIsBoundedFromItsStart) {
  using Caller = Task<void> (*)(Book*, std::vector<Await>, std::vector<Await>);
  struct Case {
    const char* name;
    Caller caller;
    std::vector<Await> first;
    std::vector<Await> then;
    std::vector<std::string> landed;
    double returned_at;  // the cancel comes at 100
  };
  const std::vector<Case> cases{
      {"a record after a landing that landed",
       land_then_record,
       {{"w0", 3000}, {"w1", 3000}},
       {{"count", 1}},
       {"w0", "w1", "count"},
       6001},
      {"a record after a landing its bound cut",
       land_then_record,
       {{"w0", 3000}, {"r", -1}},
       {{"count", 1}},
       {"w0", "count"},
       10101},
      {"a record that never answers, after a landing its bound cut",
       land_then_record,
       {{"w0", 3000}, {"r", -1}},
       {{"r", -1}},
       {"w0"},
       20100},
      {"a landing begun after a cleanup",
       land_after_cleanup,
       {{"cleanup", 2000}},
       {{"r", -1}},
       {"cleanup"},
       12100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Book book;
    const Returned returned =
        test::run_virtual(returned_from(&book, c.caller(&book, c.first, c.then), 100));
    EXPECT_TRUE(returned.raised);
    EXPECT_EQ(returned.at, c.returned_at);
    EXPECT_EQ(book.landed, c.landed);
  }
}

// What a task went through before a call of its own that lands: each leaves it with no cancel of
// that call, whatever request it still counts. The first four are cancelled at 100.
enum class Before {
  kHandledACancel,            // caught its CancelledError and went on, without uncancel()
  kHandledACancelAndLanded,   // and landed something of its own since
  kAChildSwallowedItsCancel,  // the cancel passed on to a task it awaited, which swallowed it
  kWithdrewAHandledCancel,    // caught it and called uncancel()
  kATimeOutScopePassed,       // a time-out scope of its own ran out and was handled
  kAWaitForTimedOut,
};

Task<int> swallow_a_cancel() {
  try {
    co_await sleep(1000);
  } catch (const CancelledError&) {
  }
  co_return 7;
}

Task<void> go_through(Book* book, Before before) {
  switch (before) {
    case Before::kHandledACancel:
    case Before::kHandledACancelAndLanded:
    case Before::kWithdrewAHandledCancel:
      try {
        co_await book->never.wait();  // cancelled at 100
      } catch (const CancelledError&) {
        if (before == Before::kWithdrewAHandledCancel) uncancel();
      }
      if (before == Before::kHandledACancelAndLanded) co_await record(book, {{"own", 1}}, false);
      break;
    case Before::kAChildSwallowedItsCancel:
      (void)co_await spawn(swallow_a_cancel());  // cancelled at 100: the await returns 7
      break;
    case Before::kATimeOutScopePassed:
      try {
        TimeoutScope scope(50);
        co_await scope.run(book->never.wait());
      } catch (const TimeoutError&) {
      }
      break;
    case Before::kAWaitForTimedOut:
      try {
        co_await wait_for(book->never.wait(), 50);
      } catch (const TimeoutError&) {
      }
      break;
  }
}

// Long after, a call that lands two 6 s writes (more than the landing's bound), with or without a
// mark where it begins; returns when the call returned, after it began.
Task<double> land_long_after(Book* book, Before before, bool marked) {
  co_await go_through(book, before);
  co_await sleep(30000);
  const double began = current_loop().time();
  const CancelMark mark;
  Landing landing;
  std::vector<Await> writes{{"w0", 6000}, {"w1", 6000}};
  if (marked) {
    co_await landing.run(step_of(book, std::move(writes), false), mark);
  } else {
    co_await landing.run(step_of(book, std::move(writes), false));
  }
  co_return current_loop().time() - began;
}

// How long the call of land_long_after took; -1 when its landing raised.
Task<double> took_long_after(Book* book, Before before, bool marked) {
  TaskHandle<double> caller = spawn(land_long_after(book, before, marked));
  if (before != Before::kATimeOutScopePassed && before != Before::kAWaitForTimedOut) {
    co_await sleep(100);
    caller.cancel();  // reaches what the task awaits then
  }
  try {
    co_return co_await caller;
  } catch (const CancelledError&) {
    co_return -1;
  }
}

TEST(Landing, ACancelFromBeforeTheCallGivesUpNoneOfItsLandings) {
  const struct {
    const char* name;
    Before before;
    std::vector<std::string> landed;
  } cases[] = {
      {"a cancel handled long before", Before::kHandledACancel, {"w0", "w1"}},
      {"a cancel handled, then a landing of its own",
       Before::kHandledACancelAndLanded,
       {"own", "w0", "w1"}},
      {"a cancel a child it awaited swallowed", Before::kAChildSwallowedItsCancel, {"w0", "w1"}},
      {"a handled cancel withdrawn", Before::kWithdrewAHandledCancel, {"w0", "w1"}},
      {"a time-out scope of its own that ran out", Before::kATimeOutScopePassed, {"w0", "w1"}},
      {"a wait_for of its own that timed out", Before::kAWaitForTimedOut, {"w0", "w1"}},
  };
  for (const auto& c : cases) {
    for (const bool marked : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (marked ? ", marked" : ""));
      Book book;
      EXPECT_EQ(test::run_virtual(took_long_after(&book, c.before, marked)), 12000);
      EXPECT_EQ(book.landed, c.landed);
    }
  }
}

// A landing begun within another's step, with or without a time limit of that step's between the
// two, and of a bound of its own (0: the default; n: Landing::of_writes(n)).
enum class Between { kNothing, kWaitFor, kTimeOutScope };

struct Nesting {
  Between between;
  double limit_ms;
  int inner_writes;
  std::vector<Await> inner;
  std::vector<Await> then;  // the outer step's rest
};

Task<void> inner_landing(Book* book, const Nesting* nesting) {
  const Landing landing =
      nesting->inner_writes > 0 ? Landing::of_writes(nesting->inner_writes) : Landing();
  co_await landing.run(step_of(book, nesting->inner, false));
}

Task<void> outer_step(Book* book, const Nesting* nesting) {
  try {
    switch (nesting->between) {
      case Between::kNothing:
        co_await inner_landing(book, nesting);
        break;
      case Between::kWaitFor:
        co_await wait_for(inner_landing(book, nesting), nesting->limit_ms);
        break;
      case Between::kTimeOutScope: {
        TimeoutScope scope(nesting->limit_ms);
        co_await scope.run(inner_landing(book, nesting));
        break;
      }
    }
  } catch (const TimeoutError&) {
    book->landed.push_back("timed out at " + test::now());
  }
  co_await step_of(book, nesting->then, false);
}

Task<void> within_a_landing(Book* book, const Nesting* nesting) {
  Landing outer;
  co_await outer.run(outer_step(book, nesting));
}

TEST(Landing, ALandingWithinAnothersStepIsShieldedFromWhatLiesBetweenUnderTheOuterBound) {
  const double never = std::numeric_limits<double>::infinity();
  const struct {
    const char* name;
    Nesting nesting;
    double cancel_at;  // of the outer landing's caller
    std::vector<std::string> landed;
    double returned_at;
  } cases[] = {
      {"a wait_for between lands the inner landing whole",
       {Between::kWaitFor, 1500, 0, {{"w0", 1000}, {"w1", 1000}}, {}},
       never,
       {"w0", "w1", "timed out at 2000"},
       2000},
      {"a time-out scope between alike",
       {Between::kTimeOutScope, 1500, 0, {{"w0", 1000}, {"w1", 1000}}, {}},
       never,
       {"w0", "w1", "timed out at 2000"},
       2000},
      {"a give-up of the outer landing lands both",
       {Between::kNothing, 0, 0, {{"w0", 3000}}, {{"w1", 3000}}},
       100,
       {"w0", "w1"},
       6000},
      {"the outer landing's bound cuts the inner one",
       {Between::kNothing, 0, 0, {{"r", -1}}, {{"w", 1}}},
       100,
       {},
       10100},
      {"a wait_for between, the outer landing given up first",
       {Between::kWaitFor, 1500, 0, {{"w0", 3000}, {"r", -1}}, {}},
       100,
       {"w0"},
       10100},
      {"a wait_for between, the outer landing given up after, the inner bound longer",
       {Between::kWaitFor, 1500, 3, {{"w0", 3000}, {"r", -1}}, {}},
       3000,
       {"w0"},
       13000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Book book;
    const Returned returned =
        test::run_virtual(returned_from(&book, within_a_landing(&book, &c.nesting), c.cancel_at));
    EXPECT_EQ(returned.at, c.returned_at);
    EXPECT_EQ(book.landed, c.landed);
  }
}

// The loop's end reaches the caller of the landing through the shutdown's rounds, or, for a caller
// that is itself shielded work, at the end of the grace. A caller that handled the round's cancel
// and records in its cleanup is never cancelled again: the grace's end gives its landing up,
// unless it marked its call and so begins the landing given up. A landing within another's step
// ends within the outer one's bound.
enum class Caller {
  kOrdinary,
  kShielded,
  kCleanup,                  // withdraws the cancel it handled (uncancel)
  kCleanupKeepingItsCancel,  // does not
  kCleanupMarkingItsCall,    // records under a mark taken before the cancel
  kWithinALanding,           // an ordinary caller's landing's step
};

Task<void> shielding(Book* book, std::vector<Await> awaits, bool leaving) {
  co_await shield(record(book, std::move(awaits), leaving));
}

Task<void> recording_in_cleanup(Book* book, std::vector<Await> awaits, bool leaving,
                                Caller caller) {
  const CancelMark mark;
  try {
    co_await book->never.wait();
  } catch (const CancelledError&) {
    if (caller == Caller::kCleanup) uncancel();
  }
  if (caller == Caller::kCleanupMarkingItsCall) {
    co_await record_since(book, std::move(awaits), mark);
  } else {
    co_await record(book, std::move(awaits), leaving);
  }
}

Task<void> recording_within_a_landing(Book* book, std::vector<Await> awaits, bool leaving) {
  Landing outer;
  co_await outer.run(record(book, std::move(awaits), leaving));
}

Task<void> leave_a_landing(Book* book, std::vector<Await> awaits, bool leaving, Caller caller) {
  switch (caller) {
    case Caller::kOrdinary:
      spawn(record(book, std::move(awaits), leaving));
      break;
    case Caller::kShielded:
      spawn(shielding(book, std::move(awaits), leaving));
      break;
    case Caller::kCleanup:
    case Caller::kCleanupKeepingItsCancel:
    case Caller::kCleanupMarkingItsCall:
      spawn(recording_in_cleanup(book, std::move(awaits), leaving, caller));
      break;
    case Caller::kWithinALanding:
      spawn(recording_within_a_landing(book, std::move(awaits), leaving));
      break;
  }
  for (int i = 0; i < 3; ++i) co_await yield_now();  // the first await has begun
}

// The loop time the shutdown took.
double shutdown_time(Book& book, std::vector<Await> awaits, bool leaving, Caller caller,
                     double grace_ms) {
  DefaultEventLoop loop({.virtual_time = true, .shutdown_grace_ms = grace_ms});
  loop.run_until_complete(leave_a_landing(&book, std::move(awaits), leaving, caller));
  const double start = loop.time();
  loop.shutdown();
  return loop.time() - start;
}

TEST(LandingAtShutdown, EndsWithinTheGracePlusTheLandingsBound) {
  // The step's rest has 10 s from the give-up: an ordinary caller gives up as the shutdown begins,
  // a shielded one, or one the rounds never cancel, when the grace (5 s here) ends.
  struct Case {
    const char* name;
    std::vector<Await> awaits;
    Caller caller;
    double grace_ms;
    std::vector<std::string> landed;
    double took;
  };
  const double forever = std::numeric_limits<double>::infinity();
  const std::vector<Case> cases{
      {"two 3 s writes outlast the default grace",
       {{"w0", 3000}, {"w1", 3000}},
       Caller::kOrdinary,
       5000,
       {"w0", "w1"},
       6000},
      {"no grace", {{"w0", 3000}, {"w1", 3000}}, Caller::kOrdinary, 0, {"w0", "w1"}, 6000},
      {"the second outlives the bound",
       {{"w0", 3000}, {"w1", 8000}},
       Caller::kOrdinary,
       5000,
       {"w0"},
       10000},
      {"an unbounded grace spares no step its bound",
       {{"w0", 3000}, {"w1", 8000}},
       Caller::kOrdinary,
       forever,
       {"w0"},
       10000},
      {"a read that never answers", {{"r", -1}, {"w", 0}}, Caller::kOrdinary, 5000, {}, 10000},
      {"a shielded caller gives up when the grace ends",
       {{"w0", 3000}, {"w1", 9000}},
       Caller::kShielded,
       5000,
       {"w0", "w1"},
       12000},
      {"a shielded caller's read that never answers",
       {{"r", -1}},
       Caller::kShielded,
       5000,
       {},
       15000},
      {"a caller recording in its cleanup is given up when the grace ends",
       {{"w0", 3000}, {"w1", 9000}},
       Caller::kCleanup,
       5000,
       {"w0", "w1"},
       12000},
      {"a cleanup's read that never answers", {{"r", -1}}, Caller::kCleanup, 5000, {}, 15000},
      {"a cleanup keeping the cancel it handled is given up when the grace ends too",
       {{"w0", 3000}, {"w1", 9000}},
       Caller::kCleanupKeepingItsCancel,
       5000,
       {"w0", "w1"},
       12000},
      {"a cleanup that marked its call begins its landing given up",
       {{"w0", 3000}, {"w1", 9000}},
       Caller::kCleanupMarkingItsCall,
       5000,
       {"w0"},
       10000},
      {"a landing within a landing's step ends by the outer one's bound",
       {{"w0", 3000}, {"w1", 9000}},
       Caller::kWithinALanding,
       5000,
       {"w0"},
       10000},
      {"a read within a landing's step that never answers",
       {{"r", -1}},
       Caller::kWithinALanding,
       5000,
       {},
       10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Book book;
    EXPECT_EQ(shutdown_time(book, c.awaits, false, c.caller, c.grace_ms), c.took);
    EXPECT_EQ(book.landed, c.landed);
  }
}

TEST(LandingAtShutdown, WhatTheStepSpawnsIsShieldedWorkCutWhenTheGraceEnds) {
  Book book;
  const double took =
      shutdown_time(book, {{"w0", 3000}, {"w1", 3000}}, true, Caller::kOrdinary, 1000);
  EXPECT_TRUE(book.leftover_cut);
  EXPECT_EQ(book.landed, (std::vector<std::string>{"w0", "w1"}));
  EXPECT_EQ(took, 6000);
}

Task<void> run_twice() {
  Landing landing;
  co_await landing.run(sleep(1));
  co_await landing.run(sleep(1));
}

TEST(Landing, CarriesOneStep) { EXPECT_THROW(test::run_virtual(run_twice()), RuntimeError); }

}  // namespace
}  // namespace korvel::async
