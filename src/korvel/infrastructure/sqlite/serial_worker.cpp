#include "korvel/infrastructure/sqlite/serial_worker.hpp"

#include <algorithm>
#include <utility>

#include "korvel/async/internal/spin.hpp"
#include "korvel/infrastructure/sqlite/internal/worker_core.hpp"

namespace korvel::infrastructure::sqlite {
namespace internal {

void WorkerCore::enqueue(std::shared_ptr<Job> job, const std::shared_ptr<WorkerCore>& self) {
  std::thread left;
  {
    const std::lock_guard held(mutex_);
    // A thread still in its loop takes the job before it leaves, even when asked to stop.
    if (!alive_) {
      // The thread keeps the core alive: it may outlive the worker when the worker's owner dies
      // on it (a body held the owner's last reference). It is started before anything changes:
      // when the system has no thread to give, the caller gets the error and the worker stays as
      // it was, without the job. The new thread waits for the lock, so it finds the job queued.
      std::thread started([self] { self->work(); });
      left = std::exchange(thread_, std::move(started));
      alive_ = true;
      stopping_ = false;
    }
    queue_.push_back(std::move(job));
    has_jobs_.store(true, std::memory_order_relaxed);
  }
  wake_.notify_one();
  // A thread that has left its loop only has its return left.
  if (left.joinable()) left.join();
}

bool WorkerCore::withdraw(const Job* job) {
  const std::lock_guard held(mutex_);
  const auto found =
      std::find_if(queue_.begin(), queue_.end(),
                   [job](const std::shared_ptr<Job>& queued) { return queued.get() == job; });
  if (found == queue_.end()) return false;
  queue_.erase(found);
  return true;
}

void WorkerCore::close(async::Callback& while_idle) {
  std::unique_lock running(body_);
  while_idle();
  const bool drained = stop();
  running.unlock();
  if (drained) join();
}

bool WorkerCore::stop() {
  bool drained = false;
  {
    const std::lock_guard held(mutex_);
    stopping_ = true;
    has_jobs_.store(true, std::memory_order_relaxed);  // ends the spinning
    drained = queue_.empty() && !busy_;
  }
  wake_.notify_all();
  return drained;
}

void WorkerCore::join() {
  std::thread left;
  {
    std::unique_lock held(mutex_);
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
      return;
    }
    // Once a new body has started the thread again, whoever started it joins the one that left.
    left_loop_.wait(held, [this] { return !alive_ || !stopping_; });
    if (!alive_) left = std::move(thread_);
  }
  if (left.joinable()) left.join();
}

void WorkerCore::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) break;
      lock.unlock();
      // The next body usually follows within microseconds; blocking at once would cost a wake-up
      // on both sides of every call.
      const bool woken =
          async::internal::spin_until([this] { return has_jobs_.load(std::memory_order_relaxed); });
      lock.lock();
      if (!woken) wake_.wait(lock, [this] { return !queue_.empty() || stopping_; });
      continue;
    }
    std::shared_ptr<Job> job = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    if (queue_.empty() && !stopping_) has_jobs_.store(false, std::memory_order_relaxed);
    lock.unlock();
    {
      const std::lock_guard running(body_);
      job->execute();
    }
    if (job->reply != nullptr) job->reply->answer();
    job.reset();  // what the job owns dies here, outside the lock
    lock.lock();
    busy_ = false;
  }
  alive_ = false;
  left_loop_.notify_all();
}

}  // namespace internal

SerialWorker::SerialWorker() : core_(std::make_shared<internal::WorkerCore>()) {}

SerialWorker::~SerialWorker() {
  core_->stop();
  core_->join();
}

void SerialWorker::submit(async::Callback work) {
  core_->enqueue(std::make_shared<internal::CallbackJob>(std::move(work)), core_);
}

void SerialWorker::close(async::Callback while_idle) { core_->close(while_idle); }

async::Task<void> SerialWorker::wait(std::shared_ptr<internal::Job> job) {
  job->reply->on_abandon([core = core_, job = job.get()] { core->withdraw(job); });
  core_->enqueue(job, core_);
  co_await *job->reply;
}

}  // namespace korvel::infrastructure::sqlite
