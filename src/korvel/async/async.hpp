// korvel::async, all in one include: the coroutine runtime every part of korvel runs on.
//
//   #include "korvel/async/async.hpp"
//   namespace kasync = korvel::async;
//
//   kasync::Task<int> work(int n) {
//     co_await kasync::sleep(10.0);
//     co_return n * 2;
//   }
//
//   kasync::Task<int> main_task() {
//     auto [a, b] = co_await kasync::gather(work(1), work(2));
//     co_return a + b;
//   }
//
//   int main() { return kasync::run(main_task()) == 6 ? 0 : 1; }
#pragma once

#include "korvel/async/callback.hpp"
#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/cancelling.hpp"
#include "korvel/async/completion.hpp"
#include "korvel/async/context_var.hpp"
#include "korvel/async/default_event_loop.hpp"
#include "korvel/async/event.hpp"
#include "korvel/async/event_loop.hpp"
#include "korvel/async/failure_hook.hpp"
#include "korvel/async/gather.hpp"
#include "korvel/async/generator.hpp"
#include "korvel/async/handle.hpp"
#include "korvel/async/landing.hpp"
#include "korvel/async/lock.hpp"
#include "korvel/async/queue.hpp"
#include "korvel/async/readiness.hpp"
#include "korvel/async/run.hpp"
#include "korvel/async/run_coroutine_threadsafe.hpp"
#include "korvel/async/semaphore.hpp"
#include "korvel/async/shield.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/async/task.hpp"
#include "korvel/async/timeout_scope.hpp"
#include "korvel/async/to_thread.hpp"
#include "korvel/async/wait_for.hpp"
