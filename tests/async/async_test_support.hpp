// Helpers shared by the korvel::async test suites.
#pragma once

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "korvel/async/async.hpp"

namespace korvel::async::test {

// Runs `task` on a loop with virtual time: sleeps and time-outs take no real time.
template <class T>
T run_virtual(Task<T> task) {
  return run(std::move(task), {.virtual_time = true});
}

// The running loop's time, in whole milliseconds when it is one.
inline std::string now() { return fmt::format("{}", current_loop().time()); }

// A log of what happened, shared by the tasks of a test.
struct Trace {
  void add(const std::string& event) { events.push_back(event + "@" + now()); }
  std::vector<std::string> events;
};

// Collects what reaches the unobserved-failure hook while it lives.
class FailureCapture {
 public:
  FailureCapture()
      : previous_(set_unobserved_failure_hook(
            [this](std::exception_ptr error) { failures.push_back(std::move(error)); })) {}
  ~FailureCapture() { set_unobserved_failure_hook(std::move(previous_)); }
  FailureCapture(const FailureCapture&) = delete;
  FailureCapture& operator=(const FailureCapture&) = delete;

  std::vector<std::exception_ptr> failures;

 private:
  FailureHook previous_;
};

// The message of an exception_ptr's error ("" for a CancelledError).
inline std::string message_of(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (const CancelledError& e) {
    return e.what();
  }
}

// Common work for the tests: each takes its time in loop milliseconds.

inline Task<int> value_after(double ms, int value) {
  co_await sleep(ms);
  co_return value;
}

inline Task<int> fail_after(double ms, std::string message) {
  co_await sleep(ms);
  throw ValueError(message);
}

inline Task<void> set_after(double ms, bool* flag) {
  co_await sleep(ms);
  *flag = true;
}

inline Task<void> set_flag(bool* flag) {
  *flag = true;
  co_return;
}

// Sleeps `ms` and returns `value`; when cancelled, logs it, spends 5 ms cleaning up and ends
// cancelled.
inline Task<int> work_with_cleanup(Trace* trace, double ms, int value) {
  bool cancelled = false;
  try {
    co_await sleep(ms);
  } catch (const CancelledError&) {
    cancelled = true;
  }
  if (!cancelled) co_return value;
  trace->add("work cancelled");
  co_await sleep(5);
  trace->add("work cleaned up");
  throw CancelledError();
}

}  // namespace korvel::async::test
