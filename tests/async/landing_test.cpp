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

// A caller that, handling its cancel, lands more than one landing (a record of what landed after
// the cut writes) or a landing whose step is itself a landing: the rest after the give-up still has
// one bound, not one per landing.
Task<void> land_then_record(Book* book, std::vector<Await> first, std::vector<Await> then) {
  std::exception_ptr cancel;
  try {
    co_await record(book, std::move(first), false);
  } catch (const CancelledError&) {
    cancel = std::current_exception();
  }
  co_await record(book, std::move(then), false);
  if (cancel) std::rethrow_exception(cancel);
}

Task<void> land_after_cleanup(Book* book, std::vector<Await> cleanup, std::vector<Await> then) {
  std::exception_ptr cancel;
  try {
    co_await book->never.wait();
  } catch (const CancelledError&) {
    cancel = std::current_exception();
  }
  co_await step_of(book, std::move(cleanup), false);
  co_await record(book, std::move(then), false);
  std::rethrow_exception(cancel);
}

Task<void> inner_then(Book* book, std::vector<Await> inner, std::vector<Await> then) {
  co_await record(book, std::move(inner), false);
  co_await step_of(book, std::move(then), false);
}

Task<void> nested(Book* book, std::vector<Await> inner, std::vector<Await> then) {
  Landing landing;
  co_await landing.run(inner_then(book, std::move(inner), std::move(then)));
}

TEST(Landing, TheLandingsOfOneGiveUpShareItsBound) {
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
       {"w0"},
       10100},
      {"a landing begun after the give-up is bounded from its start",
       land_after_cleanup,
       {{"cleanup", 2000}},
       {{"r", -1}},
       {"cleanup"},
       12100},
      {"a landing within a landing's step", nested, {{"r", -1}}, {{"w", 1}}, {}, 10100},
      {"a landing within a landing's step that lands",
       nested,
       {{"w0", 3000}},
       {{"w1", 3000}},
       {"w0", "w1"},
       6000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Book book;
    double returned_at = -1;
    test::run_virtual([](Book* book, const Case* c, double* returned_at) -> Task<void> {
      TaskHandle<void> caller = spawn(c->caller(book, c->first, c->then));
      co_await sleep(100);
      caller.cancel();
      EXPECT_THROW(co_await caller, CancelledError);
      *returned_at = current_loop().time();
      const std::vector<std::string> at_return = book->landed;
      co_await sleep(60000);
      EXPECT_EQ(book->landed, at_return);
    }(&book, &c, &returned_at));
    EXPECT_EQ(book.landed, c.landed);
    EXPECT_EQ(returned_at, c.returned_at);
  }
}

// The loop's end reaches the caller of the landing through the shutdown's rounds, or, for a caller
// that is itself shielded work, at the end of the grace. A caller that handled the round's cancel
// and records in its cleanup is never cancelled again: the grace's end gives its landing up.
enum class Caller { kOrdinary, kShielded, kCleanup };

Task<void> shielding(Book* book, std::vector<Await> awaits, bool leaving) {
  co_await shield(record(book, std::move(awaits), leaving));
}

Task<void> recording_in_cleanup(Book* book, std::vector<Await> awaits, bool leaving) {
  try {
    co_await book->never.wait();
  } catch (const CancelledError&) {
    uncancel();
  }
  co_await record(book, std::move(awaits), leaving);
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
      spawn(recording_in_cleanup(book, std::move(awaits), leaving));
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
