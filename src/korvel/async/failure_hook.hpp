// Where failures that nobody observed end up.
//
// A spawned task whose handle was dropped keeps running; if it then fails (an exception other than
// a cancellation) and no one ever awaited it, the failure is reported exactly once through this
// hook, as is an exception escaping a loop callback. By default it is written to stderr; a host
// routes it into its own logging:
//
//   korvel::async::set_unobserved_failure_hook([](std::exception_ptr error) {
//     log_error("background task failed: " + korvel::host::class_name_of(error));
//   });
#pragma once

#include <exception>
#include <functional>

namespace korvel::async {

using FailureHook = std::function<void(std::exception_ptr)>;

// Installs `hook` for the whole process and returns the previous one; an empty hook restores the
// default (stderr). The hook runs on the loop thread of the failing task (for a task whose last
// handle is dropped after its loop has gone, on the thread that drops it) and must not throw
// (whatever it throws is dropped).
FailureHook set_unobserved_failure_hook(FailureHook hook);

// Hands `error` to the current hook.
void report_unobserved_failure(std::exception_ptr error) noexcept;

}  // namespace korvel::async
