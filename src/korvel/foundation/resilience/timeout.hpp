// Three time limits and a runner that awaits one operation under a limit.
//
// `execute_with_timeout` uses the call's own limit when one is given and not zero, else
// `operation_timeout_ms`; when the limit passes first the operation is cancelled and the event
// loop's TimeoutError propagates. `stage_timeout_ms` and `total_timeout_ms` are carried for
// callers; nothing reads them.
//
//   TimeoutPolicy limits;
//   Value page = co_await limits.execute_with_timeout(fetch_page, 1500.0, url);
//   Value other = co_await limits.execute_with_timeout(fetch_page, std::nullopt, url);  // 30 s
#pragma once

#include <boost/describe.hpp>

#include <functional>
#include <optional>
#include <type_traits>

#include "korvel/async/task.hpp"
#include "korvel/async/wait_for.hpp"

namespace korvel::foundation::resilience {

// A plain record; values are not validated (a limit of zero or less times out at once).
struct TimeoutPolicy {
  double operation_timeout_ms = 30000.0;
  double stage_timeout_ms = 10000.0;
  double total_timeout_ms = 60000.0;

  // Awaits `func(args...)` under `timeout_ms`, or under `operation_timeout_ms` when that is
  // absent or zero, and returns its result. Errors of `func` and of the operation propagate
  // unchanged; expiry raises TimeoutError after the operation was cancelled.
  template <class Fn, class... Args>
  std::invoke_result_t<Fn&, Args&...> execute_with_timeout(
      Fn func, std::optional<double> timeout_ms = std::nullopt, Args... args) const {
    const double limit_ms = timeout_ms && *timeout_ms != 0.0 ? *timeout_ms : operation_timeout_ms;
    auto operation = std::invoke(func, args...);
    co_return co_await async::wait_for(std::move(operation), limit_ms);
  }

  bool operator==(const TimeoutPolicy&) const = default;
};
BOOST_DESCRIBE_STRUCT(TimeoutPolicy, (), (operation_timeout_ms, stage_timeout_ms, total_timeout_ms))

}  // namespace korvel::foundation::resilience
