// Writes to one connection that commit together.
//
// A write issued in the same turn of the loop as others, or while their batch waits behind another
// body, joins them: the first of them queues a batch one turn of the loop later, the batch takes
// every write queued by the time it starts on the worker's thread and hands them to `flush` in one
// body, and each caller resumes after the commit that holds its write (or with the error of its
// own write). `flush` writes the batch, usually through `commit_each`: one transaction, each write
// in a savepoint of its own, so a failing write is undone alone while the others commit. A write
// cancelled before a batch took it is never written; once taken, it runs to its end.
//
//   struct Note { std::string tenant, body; };
//   SerialWorker worker;
//   auto conn = std::make_shared<Connection>("notes.db");
//   WriteQueue<Note> notes(worker, [conn](WriteQueue<Note>::Batch& batch) {
//     Statement insert(*conn, "INSERT INTO notes (tenant, body) VALUES (?, ?)");
//     commit_each(*conn, batch, [&](const Note& note) {
//       insert.bind(1, note.tenant);
//       insert.bind(2, note.body);
//       insert.step();
//       insert.reset();
//     });
//   });
//   co_await notes.write(Note{"acme", "first"});
#pragma once

#include <algorithm>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/async/task.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/infrastructure/sqlite/connection.hpp"
#include "korvel/infrastructure/sqlite/internal/reply.hpp"
#include "korvel/infrastructure/sqlite/serial_worker.hpp"

namespace korvel::infrastructure::sqlite {

// A write waiting for its batch, and how the batch ended for it. Made on the loop thread.
template <class Write>
struct QueuedWrite {
  template <class... Args>
  explicit QueuedWrite(Args&&... args) : write(std::forward<Args>(args)...) {}
  Write write;
  bool done = false;  // a batch has taken it: written, or failed with `error`
  std::exception_ptr error{};
  internal::Reply reply{};  // answered once its batch has ended
};

template <class Write>
class WriteQueue {
 public:
  using Queued = std::shared_ptr<QueuedWrite<Write>>;
  using Batch = std::vector<Queued>;
  // Runs on the worker's thread as one body of the worker; sets the error of each write that
  // failed. A write it leaves undone, or every write when it raises, fails with its error.
  using Flush = std::function<void(Batch&)>;

  // `worker` must outlive the queue.
  WriteQueue(SerialWorker& worker, Flush flush)
      : worker_(worker), shared_(std::make_shared<Shared>(std::move(flush))) {}
  WriteQueue(const WriteQueue&) = delete;
  WriteQueue& operator=(const WriteQueue&) = delete;

  // Queues `write` and waits for the commit that holds it; raises the write's error.
  // std::system_error when the worker's thread cannot start: every write of that batch fails with
  // it, unwritten, and the next write tries again.
  async::Task<void> write(Write write) { co_await commit(enqueue(std::move(write))); }

  // The two halves of `write`, for a caller that prepares the queued write while it waits: queue
  // the write made of `args` now, then await `commit` of the answer at once (the next batch takes
  // it whether or not it is awaited).
  template <class... Args>
  Queued enqueue(Args&&... args) {
    auto queued = std::make_shared<QueuedWrite<Write>>(std::forward<Args>(args)...);
    const std::lock_guard held(shared_->mutex);
    shared_->queued.push_back(queued);
    return queued;
  }
  async::Task<void> commit(Queued queued);

 private:
  // Shared with the batches queued on the worker's thread.
  struct Shared {
    explicit Shared(Flush flush) : flush(std::move(flush)) {}
    const Flush flush;
    std::mutex mutex;
    std::deque<Queued> queued;   // waiting for a batch
    bool batch_opening = false;  // a write waits a turn of the loop before it queues a batch
    bool batch_queued = false;   // a batch waits on the worker and has not begun
  };

  // Takes `write` back when no batch has taken it.
  static void withdraw(Shared& shared, const QueuedWrite<Write>* write) {
    const std::lock_guard held(shared.mutex);
    std::erase_if(shared.queued, [write](const Queued& queued) { return queued.get() == write; });
  }
  // The worker's thread: writes what is queued.
  static void run_batch(Shared& shared);
  // Takes every queued write for the batch that waited.
  static Batch take_batch(Shared& shared);
  // Answers each write of `batch`; one not done fails with `failure` (when set).
  static void answer_batch(const Batch& batch, std::exception_ptr failure);
  // Ends the turn a write waited, and queues a batch for the queued writes unless one waits
  // already. Runs in a destructor, so it never raises: when the worker cannot take the batch (no
  // thread to give), the writes it would have taken fail with that error, and the next write
  // queues a batch again.
  void queue_batch() noexcept;
  struct BatchAfterTurn {
    WriteQueue& queue;
    ~BatchAfterTurn() { queue.queue_batch(); }
  };

  SerialWorker& worker_;
  std::shared_ptr<Shared> shared_;
};

template <class Write>
async::Task<void> WriteQueue<Write>::commit(Queued queued) {
  queued->reply.on_abandon([shared = shared_, write = queued.get()] { withdraw(*shared, write); });
  bool opens = false;
  {
    const std::lock_guard held(shared_->mutex);
    opens = !shared_->batch_opening && !shared_->batch_queued;
    if (opens) shared_->batch_opening = true;
  }
  if (opens) {
    // One turn of the loop lets writes issued beside this one join its transaction instead of
    // waiting for a commit of their own, and lets their callers withdraw them in that turn: a
    // batch queued at once could start on the worker's thread in the middle of it. The batch is
    // queued however the turn ends (this caller cancelled, or its coroutine destroyed): the writes
    // that joined this one still need it.
    const BatchAfterTurn batch_after_turn{*this};
    try {
      co_await async::yield_now();
    } catch (const async::CancelledError&) {
      withdraw(*shared_, queued.get());
      queued->reply.abandon();
      throw;
    }
  }
  co_await queued->reply;
  if (queued->error) std::rethrow_exception(queued->error);
}

template <class Write>
void WriteQueue<Write>::queue_batch() noexcept {
  {
    const std::lock_guard held(shared_->mutex);
    shared_->batch_opening = false;
    // The batch that waits already takes every queued write.
    if (shared_->batch_queued || shared_->queued.empty()) return;
    shared_->batch_queued = true;
  }
  try {
    worker_.submit([shared = shared_] { run_batch(*shared); });
  } catch (...) {
    answer_batch(take_batch(*shared_), std::current_exception());
  }
}

template <class Write>
void WriteQueue<Write>::run_batch(Shared& shared) {
  Batch batch = take_batch(shared);
  std::exception_ptr failure;
  try {
    if (!batch.empty()) shared.flush(batch);
  } catch (...) {
    failure = std::current_exception();
  }
  answer_batch(batch, failure);
}

template <class Write>
typename WriteQueue<Write>::Batch WriteQueue<Write>::take_batch(Shared& shared) {
  Batch batch;
  const std::lock_guard held(shared.mutex);
  batch.assign(shared.queued.begin(), shared.queued.end());
  shared.queued.clear();
  shared.batch_queued = false;
  return batch;
}

template <class Write>
void WriteQueue<Write>::answer_batch(const Batch& batch, std::exception_ptr failure) {
  for (const Queued& write : batch) {
    if (!write->done) {
      write->error =
          failure ? failure : std::make_exception_ptr(RuntimeError("the write was not flushed"));
      write->done = true;
    }
    write->reply.answer();
  }
}

// Runs `write_one(write)` for every write of `batch` in one transaction on `conn`, each in a
// savepoint of its own: a write that raises is rolled back alone and keeps its error. When the
// transaction cannot begin or commit, every write gets that error and nothing is kept. Marks every
// write done; answers whether the transaction committed. An `immediate` transaction takes the
// write lock before the first write runs, so what that write reads first no other writer changes.
template <class Write, class WriteOne>
bool commit_each(Connection& conn, const std::vector<std::shared_ptr<QueuedWrite<Write>>>& batch,
                 WriteOne&& write_one, TransactionKind kind = TransactionKind::deferred) {
  try {
    Transaction tx(conn, kind);
    Statement savepoint(conn, "SAVEPOINT write");
    Statement release(conn, "RELEASE write");
    for (const auto& queued : batch) {
      savepoint.reset();
      savepoint.step();
      try {
        write_one(queued->write);
        release.reset();
        release.step();
      } catch (const std::exception&) {
        queued->error = std::current_exception();
        conn.exec("ROLLBACK TO write");
        conn.exec("RELEASE write");
      }
    }
    tx.commit();
  } catch (const std::exception&) {
    const auto error = std::current_exception();
    for (const auto& queued : batch) {
      queued->error = error;
      queued->done = true;
    }
    return false;
  }
  for (const auto& queued : batch) queued->done = true;
  return true;
}

}  // namespace korvel::infrastructure::sqlite
