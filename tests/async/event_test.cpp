#include "korvel/async/event.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "async_test_support.hpp"

namespace korvel::async {
namespace {

using test::run_virtual;
using test::Trace;

Task<void> wait_and_log(Event* event, Trace* trace, std::string id) {
  co_await event->wait();
  trace->add(id);
}

Task<void> signal(Trace* trace) {
  Event event;
  auto first = spawn(wait_and_log(&event, trace, "first"));
  auto cancelled = spawn(wait_and_log(&event, trace, "cancelled"));
  auto second = spawn(wait_and_log(&event, trace, "second"));
  co_await sleep(10);
  cancelled.cancel();
  event.set();
  co_await first;
  co_await second;
  EXPECT_THROW(co_await cancelled, CancelledError);
  co_await wait_and_log(&event, trace, "already set");
  event.clear();
  EXPECT_FALSE(event.is_set());
  auto after_clear = spawn(wait_and_log(&event, trace, "after clear"));
  co_await sleep(5);
  event.set();
  co_await after_clear;
}

TEST(Event, SetWakesEveryWaiterAndClearMakesThemWaitAgain) {
  Trace trace;
  run_virtual(signal(&trace));
  EXPECT_EQ(trace.events, (std::vector<std::string>{"first@10", "second@10", "already set@10",
                                                    "after clear@15"}));
}

}  // namespace
}  // namespace korvel::async
