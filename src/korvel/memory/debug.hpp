// Opt-in tracing of work that runs in named stages.
//
// A `DebugContext` runs each stage of the caller's work through `stage`, which hands the block a
// `StageTrace` to report its input, output, metrics and errors on. Enabled, a stage is timed on
// the monotonic clock and logged through the context's structured logger: "<stage>_input" and
// "<stage>_output" (debug, with the fields given), "<stage>_error" (error level, with the error's
// text and class name) and, last, "<stage>_completed" (debug) with `latency_ms` (hundredths,
// an exact tie to the even hundredth), `has_input` and `has_output`. Disabled, the trace does
// nothing and no clock is read. The block's error always reaches the caller unchanged, after the
// error event; a cancel of the caller skips the error event but still completes the stage (a
// CancelledError the block raised on its own, while nobody cancelled the caller, is an error).
// Errors of the logger itself are not caught.
//
//   async::Task<int> plan(StageTrace& trace) {
//     trace.input({{"query", "tea"}});
//     trace.metric("candidates", 3);
//     co_return 3;
//   }
//   DebugContext debug(true, logging::Logger("memory.search"));
//   int planned = co_await debug.stage("plan", plan);   // plan_input, then plan_completed
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/cancelling.hpp"
#include "korvel/async/task.hpp"
#include "korvel/host/timestamp.hpp"
#include "korvel/host/value.hpp"
#include "korvel/logging/base.hpp"
#include "korvel/logging/fields.hpp"

namespace korvel::memory {

// What the block of one stage reports on. A trace handed out by a disabled context does nothing.
class StageTrace {
 public:
  // A trace whose operations do nothing.
  StageTrace() = default;
  // The trace of stage `name`, logging through `logger` when there is one.
  StageTrace(std::string name, std::optional<logging::Logger> logger);

  // Records `fields` as the stage's input, replacing earlier ones, and logs "<stage>_input".
  void input(logging::Fields fields = {});
  // Records `fields` as the stage's output, replacing earlier ones, and logs "<stage>_output".
  void output(logging::Fields fields = {});
  // Records a metric of the stage; logs nothing. Only "latency_ms" reaches the completion event,
  // and the stage's end overwrites it with the measured latency.
  void metric(std::string key, Value value);
  // Records the error and logs "<stage>_error" with it.
  void error(const std::exception& error);

 private:
  friend class DebugContext;

  // `error` for a CancelledError the block raised while nobody cancelled the stage's caller.
  void error_of_own_cancel(const async::CancelledError& error);
  // Stores the stage's latency since `start_ms` and logs "<stage>_completed".
  void finish(double start_ms);

  bool active_ = false;
  std::string name_{};
  std::optional<logging::Logger> logger_{};
  Value data_{};  // "stage", then "input", "output", "metrics", "error" as reported
};

namespace internal {
template <class TaskType>
struct StageValue;
template <class T>
struct StageValue<async::Task<T>> {
  using type = T;
};
}  // namespace internal

class DebugContext {
 public:
  explicit DebugContext(bool enabled = false, std::optional<logging::Logger> logger = std::nullopt)
      : enabled_(enabled), logger_(std::move(logger)) {}

  bool enabled() const noexcept { return enabled_; }

  // Awaits `block(trace)` (a callable returning a Task) as the stage `name` and returns its
  // result, traced as described above. The context must outlive the returned task.
  template <class Block>
  std::invoke_result_t<Block&, StageTrace&> stage(std::string name, Block block) const;

 private:
  bool enabled_;
  std::optional<logging::Logger> logger_;
};

template <class Block>
std::invoke_result_t<Block&, StageTrace&> DebugContext::stage(std::string name, Block block) const {
  using Result = typename internal::StageValue<std::invoke_result_t<Block&, StageTrace&>>::type;
  if (!enabled_) {
    StageTrace idle;
    co_return co_await block(idle);
  }
  StageTrace trace(std::move(name), logger_);
  const double start_ms = host::monotonic_ms();
  std::exception_ptr failure;
  std::optional<std::conditional_t<std::is_void_v<Result>, bool, Result>> result;
  async::CancelMark mark;
  try {
    if constexpr (std::is_void_v<Result>) {
      co_await block(trace);
    } else {
      result.emplace(co_await block(trace));
    }
  } catch (const std::exception& error) {
    failure = std::current_exception();
    trace.error(error);
  } catch (const async::CancelledError& cancelled) {
    failure = std::current_exception();
    // The caller's cancel is no failure of the work; one the block raised on its own is.
    if (!mark.caller_cancelled()) trace.error_of_own_cancel(cancelled);
  } catch (...) {  // not an exception class: no failure of the work, so no error event
    failure = std::current_exception();
  }
  trace.finish(start_ms);
  if (failure) std::rethrow_exception(failure);
  if constexpr (!std::is_void_v<Result>) co_return std::move(*result);
}

}  // namespace korvel::memory
