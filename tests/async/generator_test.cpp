#include "korvel/async/generator.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async_test_support.hpp"

namespace korvel::async {
namespace {

using test::run_virtual;

// Counts its destructions: the generator's cleanup.
struct Cleanup {
  int* count;
  ~Cleanup() { ++*count; }
};

Generator<int> count_slowly(int limit, int* cleanups) {
  Cleanup cleanup{cleanups};
  for (int i = 0; i < limit; ++i) {
    co_await sleep(1);
    co_yield i;
  }
}

Generator<std::string> words(int* cleanups) {
  Cleanup cleanup{cleanups};
  co_yield "a";
  co_yield "b";
}

Task<std::vector<int>> drain(Generator<int> source) {
  std::vector<int> items;
  while (auto item = co_await source.next()) items.push_back(*item);
  auto after_end = co_await source.next();
  EXPECT_FALSE(after_end.has_value());
  co_return items;
}

Task<std::vector<std::string>> drain_words(int* cleanups) {
  auto source = words(cleanups);
  std::vector<std::string> items;
  while (auto item = co_await source.next()) items.push_back(*item);
  co_return items;
}

TEST(Generator, YieldsBetweenAwaitsUntilItEnds) {
  int cleanups = 0;
  EXPECT_EQ(run_virtual(drain(count_slowly(4, &cleanups))), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(cleanups, 1);
  EXPECT_EQ(run_virtual(drain_words(&cleanups)), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(cleanups, 2);
}

Task<void> stop_early(int* cleanups, bool close) {
  auto source = count_slowly(100, cleanups);
  auto first = co_await source.next();
  EXPECT_EQ(first, 0);
  if (!close) co_return;  // destroyed with the frame
  source.close();
  EXPECT_EQ(*cleanups, 1);
  auto after_close = co_await source.next();
  EXPECT_FALSE(after_close.has_value());
}

TEST(Generator, EarlyDestroyOrCloseRunsTheCleanupOnce) {
  for (bool close : {false, true}) {
    SCOPED_TRACE(close ? "close" : "destroy");
    int cleanups = 0;
    run_virtual(stop_early(&cleanups, close));
    EXPECT_EQ(cleanups, 1);
  }
}

Generator<int> fail_after_one() {
  co_yield 1;
  throw ValueError("generator failed");
}

Task<void> surface_the_failure() {
  auto source = fail_after_one();
  auto first = co_await source.next();
  EXPECT_EQ(first, 1);
  EXPECT_THROW(co_await source.next(), ValueError);
  auto after_failure = co_await source.next();
  EXPECT_FALSE(after_failure.has_value());
}

TEST(Generator, FailureSurfacesOnceFromNext) { run_virtual(surface_the_failure()); }

Task<int> consume_forever(Generator<int>* source) {
  int last = -1;
  while (auto item = co_await source->next()) last = *item;
  co_return last;
}

Task<void> cancel_the_consumer(int* cleanups) {
  auto source = count_slowly(1000, cleanups);
  auto consumer = spawn(consume_forever(&source));
  co_await sleep(2.5);
  auto intruder = spawn(consume_forever(&source));  // a second next() while one is running
  EXPECT_THROW(co_await intruder, RuntimeError);
  consumer.cancel();
  EXPECT_THROW(co_await consumer, CancelledError);
  EXPECT_EQ(*cleanups, 1);  // the cancellation ended the generator
}

TEST(Generator, CancellingTheConsumerEndsTheGenerator) {
  int cleanups = 0;
  run_virtual(cancel_the_consumer(&cleanups));
  EXPECT_EQ(cleanups, 1);
}

Task<void> replace_while_running(std::unique_ptr<Generator<int>>* source, bool destroy) {
  int cleanups = 0;
  *source = std::make_unique<Generator<int>>(count_slowly(1000, &cleanups));
  auto consumer = spawn(consume_forever(source->get()));
  co_await sleep(2.5);  // the consumer is inside next()
  if (destroy) source->reset();
  EXPECT_THROW(** source = count_slowly(1, &cleanups), RuntimeError);
  EXPECT_EQ(cleanups, 0);  // the running generator was left alone
  consumer.cancel();
  EXPECT_THROW(co_await consumer, CancelledError);
  EXPECT_EQ(cleanups, 1);
}

TEST(Generator, ReplacingOrDestroyingItWhileANextIsInProgressIsRefused) {
  std::unique_ptr<Generator<int>> source;
  run_virtual(replace_while_running(&source, false));
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(run_virtual(replace_while_running(&source, true)),
               "a Generator was destroyed while a next\\(\\) of it is in progress");
}

}  // namespace
}  // namespace korvel::async
