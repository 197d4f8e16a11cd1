// Runs the blocking bodies of one database connection on a thread of its own, one at a time.
//
// `run(body)` queues `body()` on the worker's thread (first come, first served) and answers its
// value or raises its error; the loop only waits for the answer, so the order of the bodies holds
// whatever becomes of the loop that queued them. A caller cancelled while its body waits in the
// queue takes it back: it never runs. A body that has started always runs to its end: a caller
// cancelled meanwhile gets CancelledError at once and the body's result is dropped, and the next
// body starts only after it. `submit(job)` queues work nobody waits for (a batch of writes that
// answers its writers itself). `close(while_idle)` waits for the running body, runs `while_idle`
// on the calling thread before another body starts (closing the connection, say), and ends the
// thread; the next body starts it again. Loops on several threads may share one worker, one of
// them closing it while the others queue bodies. The destructor runs what is queued, then ends the
// thread.
//
//   SerialWorker worker;
//   auto conn = std::make_shared<Connection>("notes.db");
//   std::int64_t count = co_await worker.run([conn] {
//     Statement stmt(*conn, "SELECT count(*) FROM notes");
//     stmt.step();
//     return stmt.int64(0);
//   });
//   worker.close([&conn] { conn.reset(); });  // no body runs while the connection closes
#pragma once

#include <memory>
#include <thread>
#include <type_traits>
#include <utility>

#include "korvel/async/callback.hpp"
#include "korvel/async/internal/result.hpp"
#include "korvel/async/task.hpp"
#include "korvel/infrastructure/sqlite/internal/reply.hpp"

namespace korvel::infrastructure::sqlite {

namespace internal {

class WorkerCore;

// Work queued on a worker's thread; `reply`, when set, is answered once it has run.
class Job {
 public:
  virtual ~Job() = default;
  virtual void execute() noexcept = 0;
  Reply* reply = nullptr;
};

// `body()` and its outcome. The body is destroyed on the worker's thread once it has run.
template <class Body>
class BodyJob final : public Job {
 public:
  using Value = std::invoke_result_t<Body&>;
  explicit BodyJob(Body body) : body_(std::move(body)) { reply = &answer_; }
  void execute() noexcept override {
    try {
      Body body = std::move(body_);
      if constexpr (std::is_void_v<Value>) {
        body();
        result_.set_value();
      } else {
        result_.set_value(body());
      }
    } catch (...) {
      result_.set_error(std::current_exception());
    }
  }
  Value take() { return result_.take(); }

 private:
  Body body_;
  Reply answer_;
  async::internal::Result<Value> result_;
};

// Queued work with no outcome of its own.
class CallbackJob final : public Job {
 public:
  explicit CallbackJob(async::Callback work) : work_(std::move(work)) {}
  void execute() noexcept override { std::exchange(work_, async::Callback())(); }

 private:
  async::Callback work_;
};

}  // namespace internal

class SerialWorker {
 public:
  SerialWorker();
  // Runs the queued bodies to their end, then ends the thread.
  ~SerialWorker();
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  // Runs `body()` on the worker's thread once every body queued before it has ended. CancelledError
  // while it waits: the body never runs. std::system_error when the thread cannot start (the
  // system has no thread to give): the body never runs, and the next body tries again. Loop thread
  // only.
  template <class Body>
  async::Task<std::invoke_result_t<Body&>> run(Body body) {
    auto job = std::make_shared<internal::BodyJob<Body>>(std::move(body));
    co_await wait(job);
    co_return job->take();
  }

  // Queues `work` (which must not throw) behind the bodies queued so far; nothing waits for it.
  // Raises std::system_error, with `work` dropped, when the thread cannot start.
  void submit(async::Callback work);

  // Waits for the running body, if any, runs `while_idle()` before another body starts, then ends
  // the thread: when no body is queued, waits for it to end (after the bodies other loops queue
  // meanwhile), else it ends once the queued ones have run. Blocks the calling thread: for short
  // synchronous work on the loop thread. `while_idle` must not throw.
  void close(async::Callback while_idle);

 private:
  // Queues `job` and waits for its reply; a cancelled caller takes it back when it has not begun.
  async::Task<void> wait(std::shared_ptr<internal::Job> job);

  // Shared with the thread and the callers' withdrawals, which may outlive the worker's owner.
  std::shared_ptr<internal::WorkerCore> core_;
};

}  // namespace korvel::infrastructure::sqlite
