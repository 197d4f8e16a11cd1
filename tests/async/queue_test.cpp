#include "korvel/async/queue.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "async_test_support.hpp"

namespace korvel::async {
namespace {

using test::run_virtual;
using test::Trace;

TEST(Queue, NowaitOperationsKeepFifoOrderAndReportFullOrEmpty) {
  Queue<int> queue(2);
  EXPECT_TRUE(queue.empty());
  queue.put_nowait(1);
  queue.put_nowait(2);
  EXPECT_TRUE(queue.full());
  EXPECT_EQ(queue.qsize(), 2U);
  try {
    queue.put_nowait(3);
    ADD_FAILURE() << "put_nowait on a full queue succeeded";
  } catch (const QueueFull& e) {
    EXPECT_EQ(e.class_name(), "QueueFull");
  }
  EXPECT_EQ(queue.get_nowait(), 1);
  EXPECT_EQ(queue.get_nowait(), 2);
  try {
    queue.get_nowait();
    ADD_FAILURE() << "get_nowait on an empty queue succeeded";
  } catch (const QueueEmpty& e) {
    EXPECT_EQ(e.class_name(), "QueueEmpty");
  }
  Queue<int> unbounded;
  for (int i = 0; i < 1000; ++i) unbounded.put_nowait(i);
  EXPECT_FALSE(unbounded.full());
}

Task<void> produce(Queue<int>* queue, Trace* trace) {
  for (int item = 1; item <= 3; ++item) {
    co_await queue->put(item);
    trace->add("put " + std::to_string(item));
  }
}

Task<void> consume(Queue<int>* queue, Trace* trace) {
  for (int count = 0; count < 3; ++count) {
    co_await sleep(10);
    const int item = co_await queue->get();
    trace->add("got " + std::to_string(item));
  }
}

Task<void> bounded_pipeline(Trace* trace) {
  Queue<int> queue(1);
  auto producer = spawn(produce(&queue, trace));
  auto consumer = spawn(consume(&queue, trace));
  co_await producer;
  co_await consumer;
}

TEST(Queue, BoundedPutWaitsForRoomAndGetWaitsForItems) {
  Trace trace;
  run_virtual(bounded_pipeline(&trace));
  EXPECT_EQ(trace.events, (std::vector<std::string>{"put 1@0", "got 1@10", "put 2@10", "got 2@20",
                                                    "put 3@20", "got 3@30"}));
}

Task<int> get_one(Queue<int>* queue) { co_return co_await queue->get(); }

Task<void> put_one(Queue<int>* queue, int item) { co_await queue->put(item); }

Task<void> cancel_getters() {
  Queue<int> queue;
  auto cancelled = spawn(get_one(&queue));
  auto served = spawn(get_one(&queue));
  co_await yield_now();
  cancelled.cancel();
  queue.put_nowait(5);
  EXPECT_THROW(co_await cancelled, CancelledError);
  const int got = co_await served;
  EXPECT_EQ(got, 5);

  // An item already handed to a getter is its own, even when a cancellation follows.
  auto handed = spawn(get_one(&queue));
  co_await yield_now();
  queue.put_nowait(6);
  handed.cancel();
  const int kept = co_await handed;
  EXPECT_EQ(kept, 6);
  EXPECT_TRUE(queue.empty());
}

TEST(Queue, CancelledGetterTakesNoItem) { run_virtual(cancel_getters()); }

Task<void> cancel_putters() {
  Queue<int> queue(1);
  queue.put_nowait(1);
  auto cancelled = spawn(put_one(&queue, 2));
  auto waiting = spawn(put_one(&queue, 3));
  co_await yield_now();
  cancelled.cancel();
  EXPECT_THROW(co_await cancelled, CancelledError);
  EXPECT_EQ(queue.get_nowait(), 1);  // makes room: the waiting putter's item moves in
  co_await waiting;
  EXPECT_EQ(queue.get_nowait(), 3);
  EXPECT_TRUE(queue.empty());
}

TEST(Queue, CancelledPutterQueuesNothing) { run_virtual(cancel_putters()); }

}  // namespace
}  // namespace korvel::async
