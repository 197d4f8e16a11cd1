#include "korvel/async/internal/worker_pool.hpp"

#include "korvel/async/internal/spin.hpp"

namespace korvel::async::internal {

WorkerPool::WorkerPool(std::size_t max_threads) : max_threads_(max_threads) {}

WorkerPool::~WorkerPool() { shutdown(); }

void WorkerPool::submit(Callback job) {
  {
    std::lock_guard lock(mutex_);
    // The thread starts before the job is queued: when the system has no thread to give, the
    // caller gets the error and the job never runs (a thread started later would take it). The new
    // thread waits for the lock, so it finds the job queued.
    if (jobs_.size() >= idle_ && threads_.size() < max_threads_) {
      threads_.emplace_back([this] { work(); });
    }
    jobs_.push_back(std::move(job));
    has_jobs_.store(true, std::memory_order_relaxed);
  }
  wake_.notify_one();
}

void WorkerPool::shutdown() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    has_jobs_.store(true, std::memory_order_relaxed);  // ends the spinning
    threads.swap(threads_);
  }
  wake_.notify_all();
  for (std::thread& thread : threads) thread.join();
  std::lock_guard lock(mutex_);
  stopping_ = false;
  has_jobs_.store(!jobs_.empty(), std::memory_order_relaxed);
}

void WorkerPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (jobs_.empty()) {
      if (stopping_) return;
      ++idle_;
      lock.unlock();
      const bool woken = spin_until([this] { return has_jobs_.load(std::memory_order_relaxed); });
      lock.lock();
      if (!woken) wake_.wait(lock, [this] { return !jobs_.empty() || stopping_; });
      --idle_;
      continue;
    }
    Callback job = std::move(jobs_.front());
    jobs_.pop_front();
    if (jobs_.empty() && !stopping_) has_jobs_.store(false, std::memory_order_relaxed);
    lock.unlock();
    job();
    job = Callback();  // what the job owns dies on the worker, before the next wait
    lock.lock();
  }
}

}  // namespace korvel::async::internal
