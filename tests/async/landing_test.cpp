// A landing at the loop's end: its writes are cut by their own bounds only, whatever the grace for
// other shielded work, so a step whose writes each land within their bound lands whole; what it
// leaves running is cancelled once it ends, so the shutdown still ends.
#include "korvel/async/landing.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>
#include <vector>

#include "async_test_support.hpp"
#include "support/ends_in_child.hpp"

namespace korvel::async {
namespace {

// What the writes of one scenario left; outlives its loop.
struct Book {
  std::vector<std::string> landed;
  Event never;
  bool leftover_cut = false;
};

Task<void> wait_for_ever(Book* book) {
  try {
    co_await book->never.wait();
  } catch (const CancelledError&) {
    book->leftover_cut = true;
    throw;
  }
}

// A write that takes `ms` of loop time; with `leaving`, it first spawns a task it never awaits.
Task<void> write(Book* book, std::string name, double ms, bool leaving) {
  if (leaving) spawn(wait_for_ever(book));
  co_await sleep(ms);
  book->landed.push_back(std::move(name));
}

// The writes `ms` one after another; the one numbered `leaving` leaves a task behind.
Task<void> write_all(Book* book, std::vector<double> ms, int leaving, Landing landing) {
  for (std::size_t i = 0; i < ms.size(); ++i) {
    co_await landing.write(
        write(book, "w" + std::to_string(i), ms[i], static_cast<int>(i) == leaving));
  }
}

Task<void> record(Book* book, std::vector<double> ms, int leaving) {
  Landing landing;
  co_await landing.run(write_all(book, std::move(ms), leaving, landing));
}

// The loop's end reaches the caller of the landing through the shutdown's rounds, or, for a caller
// that is itself shielded work, at the end of the grace. A caller that handled the round's cancel
// and records in its cleanup is never cancelled again: the grace's end gives its landing up.
enum class Caller { kOrdinary, kShielded, kCleanup };

Task<void> shielding(Book* book, std::vector<double> ms, int leaving) {
  co_await shield(record(book, std::move(ms), leaving));
}

Task<void> recording_in_cleanup(Book* book, std::vector<double> ms, int leaving) {
  try {
    co_await book->never.wait();
  } catch (const CancelledError&) {
    uncancel();
  }
  co_await record(book, std::move(ms), leaving);
}

Task<void> leave_a_landing(Book* book, std::vector<double> ms, int leaving, Caller caller) {
  switch (caller) {
    case Caller::kOrdinary:
      spawn(record(book, std::move(ms), leaving));
      break;
    case Caller::kShielded:
      spawn(shielding(book, std::move(ms), leaving));
      break;
    case Caller::kCleanup:
      spawn(recording_in_cleanup(book, std::move(ms), leaving));
      break;
  }
  for (int i = 0; i < 3; ++i) co_await yield_now();  // the first write has begun
}

// The loop time the shutdown took.
double shutdown_time(Book& book, std::vector<double> ms, int leaving, Caller caller,
                     double grace_ms) {
  DefaultEventLoop loop({.virtual_time = true, .shutdown_grace_ms = grace_ms});
  loop.run_until_complete(leave_a_landing(&book, std::move(ms), leaving, caller));
  const double start = loop.time();
  loop.shutdown();
  return loop.time() - start;
}

TEST(LandingAtShutdown, WritesAreCutByTheirOwnBoundsOnly) {
  // Each write has 5 s from the later of its start and the caller's give-up: an ordinary caller
  // gives up as the shutdown begins, a shielded one when the grace ends.
  struct Case {
    const char* name;
    std::vector<double> ms;
    Caller caller;
    double grace_ms;
    std::vector<std::string> landed;
    double took;
  };
  const double forever = std::numeric_limits<double>::infinity();
  const std::vector<Case> cases{
      {"two 3 s writes outlast the default grace",
       {3000, 3000},
       Caller::kOrdinary,
       5000,
       {"w0", "w1"},
       6000},
      {"no grace", {3000, 3000}, Caller::kOrdinary, 0, {"w0", "w1"}, 6000},
      {"the second outlives its bound", {3000, 6000}, Caller::kOrdinary, 5000, {"w0"}, 8000},
      {"the first answers as its bound passes",
       {5000, 3000},
       Caller::kOrdinary,
       5000,
       {"w0", "w1"},
       8000},
      {"an unbounded grace spares no write its bound",
       {3000, 6000},
       Caller::kOrdinary,
       forever,
       {"w0"},
       8000},
      {"a write that never answers", {1e12, 0}, Caller::kOrdinary, 5000, {}, 5000},
      {"a shielded caller gives up when the grace ends",
       {3000, 6000},
       Caller::kShielded,
       5000,
       {"w0", "w1"},
       9000},
      {"a shielded caller's write that never answers", {1e12}, Caller::kShielded, 5000, {}, 10000},
      {"a caller recording in its cleanup is given up when the grace ends",
       {3000, 6000},
       Caller::kCleanup,
       5000,
       {"w0", "w1"},
       9000},
      {"a cleanup's write that never answers", {1e12}, Caller::kCleanup, 5000, {}, 10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Book book;
    EXPECT_EQ(shutdown_time(book, c.ms, -1, c.caller, c.grace_ms), c.took);
    EXPECT_EQ(book.landed, c.landed);
  }
}

TEST(LandingAtShutdown, WhatItLeavesRunningIsCancelledOnceItEnds) {
  // The grace (1 s) ends while the landing's writes run; the task one of them left behind, before
  // or after that, is cut as the landing ends (at 6 s), and the shutdown ends there.
  struct Case {
    const char* name;
    int leaving;
  };
  for (const Case& c : {Case{"left before the grace's end", 0}, Case{"left after it", 1}}) {
    SCOPED_TRACE(c.name);
    test_support::expect_ends_in_child(
        [&c]() -> std::string {
          Book book;
          const double took = shutdown_time(book, {3000, 3000}, c.leaving, Caller::kOrdinary, 1000);
          if (book.landed != std::vector<std::string>{"w0", "w1"}) return "the writes were cut";
          if (!book.leftover_cut) return "the task left behind was not cancelled";
          if (took != 6000) return "the shutdown took " + std::to_string(took);
          return "";
        },
        std::chrono::seconds(60));
  }
}

Task<void> run_twice() {
  Landing landing;
  co_await landing.run(sleep(1));
  co_await landing.run(sleep(1));
}

TEST(Landing, CarriesOneStep) { EXPECT_THROW(test::run_virtual(run_twice()), RuntimeError); }

}  // namespace
}  // namespace korvel::async
