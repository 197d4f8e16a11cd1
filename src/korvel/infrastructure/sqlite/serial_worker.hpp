// Runs the blocking bodies of one database connection off the event loop, one at a time.
//
// `run(body)` waits on the loop for the worker's lock (first come, first served), then runs
// `body()` on a worker thread of the loop's pool and answers its value or raises its error. The
// lock goes back to the loop when the body ends. A body that has started always runs to its end:
// a caller cancelled meanwhile gets CancelledError at once and the body's result is dropped, but
// the next body starts only after it. A caller that gathers work while it waits (several writes
// into one transaction) takes `lock()` itself and hands the body to `run_held`. Synchronous work
// on the loop thread, such as closing the connection, holds `exclusive()`: it waits for the
// running body and keeps the next one from starting.
//
//   SerialWorker worker;
//   Connection conn("notes.db");
//   std::int64_t count = co_await worker.run([&conn] {
//     Statement stmt(conn, "SELECT count(*) FROM notes");
//     stmt.step();
//     return stmt.int64(0);
//   });
//   auto idle = worker.exclusive();  // no body runs until `idle` is dropped
#pragma once

#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include "korvel/async/event_loop.hpp"
#include "korvel/async/lock.hpp"
#include "korvel/async/task.hpp"
#include "korvel/async/to_thread.hpp"
#include "korvel/infrastructure/sqlite/internal/lock_release.hpp"

namespace korvel::infrastructure::sqlite {

class SerialWorker {
 public:
  SerialWorker() = default;
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  // Runs `body()` on a worker once every body queued before it has ended. CancelledError while
  // it waits: the body never runs.
  template <class Body>
  async::Task<std::invoke_result_t<Body&>> run(Body body) {
    co_await lock_->acquire();
    co_return co_await run_held(std::move(body));
  }

  // The loop-side lock that orders the bodies, for a caller that waits for its turn itself.
  // Loop thread only.
  async::Lock& lock() noexcept { return *lock_; }

  // Runs `body()` on a worker; the caller holds `lock()`, which goes back when the body ends.
  template <class Body>
  async::Task<std::invoke_result_t<Body&>> run_held(Body body) {
    auto release = std::make_unique<internal::LockRelease>(async::current_loop(), lock_);
    co_return co_await async::to_thread(
        [running = running_, release = std::move(release), body = std::move(body)]() mutable {
          const std::lock_guard held(*running);
          return body();
        });
  }

  // Waits for the running body, if any, and keeps the next from starting while the answer is
  // held. Blocks the calling thread: for short synchronous work on the loop thread.
  std::unique_lock<std::mutex> exclusive() { return std::unique_lock<std::mutex>(*running_); }

 private:
  // Shared with the bodies, which may outlive the worker's owner.
  std::shared_ptr<async::Lock> lock_ = std::make_shared<async::Lock>();
  std::shared_ptr<std::mutex> running_ = std::make_shared<std::mutex>();
};

}  // namespace korvel::infrastructure::sqlite
