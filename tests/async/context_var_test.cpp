#include "korvel/async/context_var.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>

#include "async_test_support.hpp"

namespace korvel::async {
namespace {

using test::run_virtual;

TEST(ContextVar, GetFallsBackToTheDefaultThenRaises) {
  ContextVar<int> with_default("with_default", 3);
  ContextVar<int> without("without");
  EXPECT_EQ(with_default.get(), 3);
  EXPECT_EQ(without.get(9), 9);
  EXPECT_THROW(without.get(), LookupError);
  auto token = without.set(4);
  EXPECT_EQ(without.get(), 4);
  EXPECT_EQ(without.get(9), 4);
  without.reset(token);
  EXPECT_THROW(without.get(), LookupError);
}

TEST(ContextVar, ResetRestoresThePreviousValueAndChecksItsToken) {
  ContextVar<std::string> var("var", "default");
  ContextVar<std::string> other("other");
  auto first = var.set("one");
  auto second = var.set("two");
  EXPECT_EQ(second.old_value(), "one");
  var.reset(second);
  EXPECT_EQ(var.get(), "one");
  EXPECT_THROW(var.reset(second), RuntimeError);  // used already
  auto other_token = other.set("x");
  EXPECT_THROW(var.reset(other_token), ValueError);
  var.reset(first);
  EXPECT_EQ(var.get(), "default");
}

Task<void> reset_in_another_task(ContextVar<int>* var, ContextVar<int>::Token token) {
  EXPECT_THROW(var->reset(token), ValueError);
  co_return;
}

Task<void> child_sees_a_copy(ContextVar<std::string>* var) {
  EXPECT_EQ(var->get(), "parent");
  var->set("child");
  co_await sleep(10);
  EXPECT_EQ(var->get(), "child");
}

Task<void> parent_spawns(ContextVar<std::string>* var, ContextVar<int>* number) {
  var->set("parent");
  auto child = spawn(child_sees_a_copy(var));
  var->set("parent changed after the spawn");
  co_await child;
  EXPECT_EQ(var->get(), "parent changed after the spawn");
  co_await spawn(reset_in_another_task(number, number->set(1)));
}

TEST(ContextVar, SpawnedTaskStartsWithACopyOfItsSpawnersValues) {
  ContextVar<std::string> var("var");
  ContextVar<int> number("number");
  run_virtual(parent_spawns(&var, &number));
}

Task<void> keep_own_value(ContextVar<int>* var, int value) {
  var->set(value);
  for (int step = 0; step < 3; ++step) {
    co_await sleep(value);
    EXPECT_EQ(var->get(), value);
  }
}

Task<void> interleave_tasks(ContextVar<int>* var) {
  co_await gather(keep_own_value(var, 1), keep_own_value(var, 2), keep_own_value(var, 3));
  EXPECT_EQ(var->get(0), 0);  // the children's values stayed theirs
}

Task<ContextVar<int>::Token> set_and_end(ContextVar<int>* var) { co_return var->set(1); }

Task<void> reset_the_token(ContextVar<int>* var,
                           const std::optional<ContextVar<int>::Token>* token) {
  EXPECT_THROW(var->reset(**token), ValueError);
  co_return;
}

Task<void> reset_a_token_of_an_ended_task(ContextVar<int>* var) {
  std::optional<ContextVar<int>::Token> token;
  // Made before the first task ends, so the only allocation after its end is the second task's
  // record: it reuses the first one's.
  Task<void> reset = reset_the_token(var, &token);
  token = co_await spawn(set_and_end(var));
  co_await spawn(std::move(reset));
}

TEST(ContextVar, TokenOfAnEndedTaskIsRefusedByTheTasksAfterIt) {
  ContextVar<int> var("var");
  run_virtual(reset_a_token_of_an_ended_task(&var));
}

TEST(ContextVar, ConcurrentTasksKeepTheirOwnValues) {
  ContextVar<int> var("var");
  run_virtual(interleave_tasks(&var));
}

TEST(ContextVar, EachThreadOutsideTasksHasItsOwnValues) {
  ContextVar<std::string> var("var", "default");
  auto token = var.set("main thread");
  std::string seen;
  std::thread other([&] {
    seen = var.get();
    var.set("other thread");
  });
  other.join();
  EXPECT_EQ(seen, "default");
  EXPECT_EQ(var.get(), "main thread");
  var.reset(token);
}

}  // namespace
}  // namespace korvel::async
