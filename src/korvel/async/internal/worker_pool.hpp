// The loop's worker pool: threads started on demand up to a limit, jobs run in FIFO order.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "korvel/async/callback.hpp"

namespace korvel::async::internal {

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t max_threads);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool();

  // Queues `job` (which must not throw); starts a thread when none is idle and the limit allows.
  // Raises std::system_error, with `job` dropped, when that thread cannot start.
  void submit(Callback job);
  // Runs every queued job to its end and joins the threads; the pool can be used again after.
  void shutdown();

  std::size_t max_threads() const noexcept { return max_threads_; }

 private:
  void work();

  const std::size_t max_threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Callback> jobs_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;  // waiting or spinning for a job
  bool stopping_ = false;
  std::atomic<bool> has_jobs_{false};  // read while spinning, without the mutex
};

}  // namespace korvel::async::internal
