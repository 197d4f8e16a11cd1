// The thread of a SerialWorker and the queue it takes its bodies from.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "korvel/async/callback.hpp"

namespace korvel::infrastructure::sqlite::internal {

class Job;

class WorkerCore {
 public:
  // Any thread. Queues `job` and starts the thread when it has left its loop; raises the error,
  // with `job` not queued, when the thread cannot start.
  void enqueue(std::shared_ptr<Job> job, const std::shared_ptr<WorkerCore>& self);
  // Any thread. Takes `job` back when it has not begun; true when it did.
  bool withdraw(const Job* job);
  // Any thread. Waits for the running body, runs `while_idle`, then ends the thread once the
  // queue is empty; waits for that when it is already.
  void close(async::Callback& while_idle);
  // Asks the thread to end once the queue is empty; answers whether it is empty and no body runs.
  bool stop();
  // Waits for the thread to leave its loop and joins it, unless a body queued meanwhile started a
  // new one; detaches it instead when called on the thread itself.
  void join();

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Job>> queue_;
  bool busy_ = false;                  // a body taken from the queue has not ended
  bool stopping_ = false;              // the thread leaves once the queue is empty
  bool alive_ = false;                 // the thread has started and not yet left its loop
  std::atomic<bool> has_jobs_{false};  // read while spinning, without the mutex
  std::mutex body_;                    // held while a body runs
  std::condition_variable left_loop_;  // the thread has left its loop
  std::thread thread_;                 // guarded by mutex_, like the decision to stop or start
};

}  // namespace korvel::infrastructure::sqlite::internal
