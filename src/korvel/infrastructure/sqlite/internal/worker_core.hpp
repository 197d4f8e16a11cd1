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
  // Loop thread. Queues `job` and starts the thread when it is not running.
  void enqueue(std::shared_ptr<Job> job, const std::shared_ptr<WorkerCore>& self);
  // Loop thread. Takes `job` back when it has not begun; true when it did.
  bool withdraw(const Job* job);
  // Loop thread. Waits for the running body, runs `while_idle`, then ends the thread once the
  // queue is empty; joins it when it is already.
  void close(async::Callback& while_idle);
  // Asks the thread to end once the queue is empty; answers whether it is empty and no body runs.
  bool stop();
  // Waits for the thread to end; detaches it instead when called on the thread itself.
  void join();

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Job>> queue_;
  bool busy_ = false;  // a body taken from the queue has not ended
  bool stopping_ = false;
  bool alive_ = false;                 // the thread has started and not yet left its loop
  std::atomic<bool> has_jobs_{false};  // read while spinning, without the mutex
  std::mutex body_;                    // held while a body runs
  std::thread thread_;                 // touched by the loop thread only
};

}  // namespace korvel::infrastructure::sqlite::internal
