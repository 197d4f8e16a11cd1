#include "korvel/async/internal/completion_state.hpp"

#include "korvel/async/failure_hook.hpp"
#include "korvel/host/errors.hpp"

namespace korvel::async::internal {

void throw_completion_awaited_twice() { throw RuntimeError("a Completion is awaited only once"); }

void run_cancel_callback(Callback& callback) noexcept {
  Callback running = std::move(callback);
  if (!running) return;
  try {
    running();
  } catch (...) {
    report_unobserved_failure(std::current_exception());
  }
}

}  // namespace korvel::async::internal
