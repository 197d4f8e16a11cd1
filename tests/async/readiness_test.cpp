#include "korvel/async/readiness.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "async_test_support.hpp"

namespace korvel::async {
namespace {

// A non-blocking pipe, closed when it goes.
struct Pipe {
  Pipe() { EXPECT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0); }
  ~Pipe() {
    close_writer();
    if (fds[0] >= 0) close(fds[0]);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  int reader() const { return fds[0]; }
  int writer() const { return fds[1]; }
  void put(const std::string& text) const {
    EXPECT_EQ(write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  std::string take() const {
    char buffer[256];
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
  }
  void close_writer() {
    if (fds[1] >= 0) close(std::exchange(fds[1], -1));
  }

  int fds[2] = {-1, -1};
};

// Writes to the pipe from another thread after `ms` of real time.
std::thread put_later(const Pipe& pipe, int ms, std::string text) {
  return std::thread([&pipe, ms, text] {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    pipe.put(text);
  });
}

Task<std::vector<std::string>> watch_a_pipe() {
  EventLoop& loop = current_loop();
  Pipe pipe;
  std::vector<std::string> log;
  Event drained;
  int calls = 0;
  loop.add_reader(pipe.reader(), [&] { log.push_back("replaced reader ran"); });
  // Level-triggered: called on every turn until the data is read.
  loop.add_reader(pipe.reader(), [&] {
    if (++calls < 3) return;
    log.push_back("read " + pipe.take() + " on call " + std::to_string(calls));
    EXPECT_TRUE(loop.remove_reader(pipe.reader()));  // from inside its own callback
    drained.set();
  });
  loop.add_writer(pipe.writer(), [&] {
    log.push_back("writable");
    loop.remove_writer(pipe.writer());
  });
  pipe.put("abc");
  co_await drained.wait();
  EXPECT_FALSE(loop.remove_reader(pipe.reader()));
  EXPECT_FALSE(loop.remove_writer(pipe.writer()));
  co_return log;
}

TEST(Readiness, ReaderRunsWhileReadableReAddingReplacesAndRemoveReportsIt) {
  EXPECT_EQ(run(watch_a_pipe()), (std::vector<std::string>{"writable", "read abc on call 3"}));
}

Task<std::string> read_when_ready(const Pipe* pipe) {
  co_await wait_writable(pipe->writer());  // an empty pipe has room at once
  co_await wait_readable(pipe->reader());
  co_return pipe->take();
}

TEST(Readiness, WaitReadableResumesWhenAnotherThreadWrites) {
  Pipe pipe;
  std::thread writer = put_later(pipe, 20, "hello");
  EXPECT_EQ(run(read_when_ready(&pipe)), "hello");
  writer.join();
}

Task<void> hang_up(Pipe* pipe) {
  pipe->close_writer();
  co_return;
}

Task<void> read_to_end_of_file(Pipe* pipe) {
  auto closer = spawn(hang_up(pipe));
  co_await wait_readable(pipe->reader());
  EXPECT_EQ(pipe->take(), "");  // end of file
  co_await closer;
}

TEST(Readiness, HangUpCountsAsReadable) {
  Pipe pipe;
  run(read_to_end_of_file(&pipe));
}

Task<void> cancel_a_waiter(const Pipe* pipe) {
  EventLoop& loop = current_loop();
  auto waiter = spawn(wait_readable(pipe->reader()));
  co_await yield_now();
  waiter.cancel();
  EXPECT_THROW(co_await waiter, CancelledError);
  EXPECT_FALSE(loop.remove_reader(pipe->reader()));  // nothing left behind
  // Data arriving later wakes nothing and breaks nothing.
  pipe->put("late");
  co_await sleep(5);
  EXPECT_EQ(pipe->take(), "late");
}

TEST(Readiness, CancelledWaitLeavesNoRegistration) {
  Pipe pipe;
  run(cancel_a_waiter(&pipe));
}

Task<double> wait_in_virtual_time(const Pipe* pipe, WatchOptions options) {
  co_await wait_for(wait_readable(pipe->reader(), options), 1000);
  co_return current_loop().time();
}

// An armed watch holds virtual time, so data from a real peer arrives before a time-out fires;
// a watch that does not hold it lets time jump to the time-out at once.
TEST(Readiness, ArmedWatchHoldsVirtualTimeUnlessMarkedNotTo) {
  Pipe pipe;
  std::thread writer = put_later(pipe, 30, "x");
  EXPECT_EQ(test::run_virtual(wait_in_virtual_time(&pipe, {})), 0.0);
  writer.join();
  pipe.take();
  EXPECT_THROW(test::run_virtual(wait_in_virtual_time(&pipe, {.holds_virtual_time = false})),
               TimeoutError);
}

Task<void> put_after_a_turn(const Pipe* pipe) {
  co_await sleep(0);
  pipe->put("y");
}

Task<void> wait_for_a_timer_due_now(const Pipe* pipe) {
  auto writer = spawn(put_after_a_turn(pipe));
  co_await wait_readable(pipe->reader());
  co_await writer;
}

// Holding virtual time never keeps a timer that is already due from firing.
TEST(Readiness, TimerDueNowFiresWhileAWatchHoldsVirtualTime) {
  Pipe pipe;
  test::run_virtual(wait_for_a_timer_due_now(&pipe));
  EXPECT_EQ(pipe.take(), "y");
}

Task<void> watch_unwatchable() {
  EventLoop& loop = current_loop();
  std::FILE* file = std::tmpfile();
  const int regular_file = fileno(file);
  Pipe pipe;
  const int closed = dup(pipe.reader());
  close(closed);
  for (int fd : {-1, regular_file, closed}) {
    SCOPED_TRACE(fd);
    EXPECT_THROW(loop.add_reader(fd, [] {}), ValueError);
    EXPECT_THROW(co_await wait_writable(fd), ValueError);
    EXPECT_FALSE(loop.remove_reader(fd));
  }
  std::fclose(file);
}

TEST(Readiness, DescriptorThatCannotBeWatchedIsAValueError) { run(watch_unwatchable()); }

}  // namespace
}  // namespace korvel::async
