// A CancelledError that is a part's own: the part cancels a worker it started and awaits it, while
// nobody has cancelled the task the part runs in. Stand-ins for host parts raise it to show that
// such an error is that part's failure, not a cancel of its caller.
//
//   async::Task<Value> execute(Value) override {
//     co_await test_support::stop_own_worker();  // raises CancelledError
//     co_return Value();
//   }
#pragma once

#include "korvel/async/handle.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/async/task.hpp"

namespace korvel::test_support {

// Starts a worker, cancels it and awaits it: raises the worker's CancelledError to the caller.
inline async::Task<void> stop_own_worker() {
  auto worker = async::spawn(async::sleep(60000));
  worker.cancel();
  co_await worker;
}

}  // namespace korvel::test_support
