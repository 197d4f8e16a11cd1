// The dev build's misuse checks: loop-thread objects used from another thread, and primitives
// destroyed while tasks wait on them, abort with a message instead of corrupting memory.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "async_test_support.hpp"

namespace korvel::async {
namespace {

#ifndef NDEBUG

using test::run_virtual;

template <class Primitive>
Task<void> wait_on(Primitive* primitive) {
  if constexpr (std::is_same_v<Primitive, Event>) {
    co_await primitive->wait();
  } else if constexpr (std::is_same_v<Primitive, Queue<int>>) {
    (void)co_await primitive->get();
  } else {
    co_await primitive->acquire();
  }
}

template <class Primitive>
Task<void> destroy_while_waited() {
  auto primitive = std::make_unique<Primitive>();
  if constexpr (std::is_same_v<Primitive, Lock> || std::is_same_v<Primitive, Semaphore>) {
    co_await primitive->acquire();  // taken: the next acquire waits
  }
  auto waiter = spawn(wait_on(primitive.get()));
  co_await yield_now();
  primitive.reset();
}

Task<void> run_scope(TimeoutScope* scope) { co_await scope->run(sleep(50)); }

Task<void> destroy_running_scope() {
  auto scope = std::make_unique<TimeoutScope>(100);
  auto runner = spawn(run_scope(scope.get()));
  co_await yield_now();
  scope.reset();
}

TEST(MisuseDeathTest, PrimitiveDestroyedWhileATaskWaitsOnItAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    Task<void> (*scenario)();
  };
  const Case cases[] = {
      {"Event", destroy_while_waited<Event>},         {"Lock", destroy_while_waited<Lock>},
      {"Semaphore", destroy_while_waited<Semaphore>}, {"Queue", destroy_while_waited<Queue<int>>},
      {"TimeoutScope", destroy_running_scope},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DEATH(run_virtual(c.scenario()),
                 std::string(c.name) + " destroyed while a task waits on it");
  }
}

Task<void> cancel_from_another_thread() {
  auto sleeper = spawn(sleep(100));
  std::thread([&sleeper] { sleeper.cancel(); }).join();
  co_return;
}

Task<void> set_from_another_thread() {
  Event event;
  auto waiter = spawn(wait_on(&event));
  co_await yield_now();
  std::thread([&event] { event.set(); }).join();
}

TEST(MisuseDeathTest, LoopThreadObjectUsedFromAnotherThreadAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(run_virtual(cancel_from_another_thread()),
               "TaskHandle::cancel used on a thread other than its event loop's");
  EXPECT_DEATH(run_virtual(set_from_another_thread()),
               "Event used on a thread other than its event loop's");
}

#endif

}  // namespace
}  // namespace korvel::async
