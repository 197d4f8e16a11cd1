#include "korvel/async/default_event_loop.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "korvel/async/failure_hook.hpp"
#include "korvel/async/internal/spin.hpp"
#include "korvel/async/internal/timer_queue.hpp"
#include "korvel/async/internal/worker_pool.hpp"
#include "korvel/host/errors.hpp"

namespace korvel::async {

namespace {

using Clock = std::chrono::steady_clock;

double real_time_ms() {
  return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count();
}

Clock::time_point time_point_of(double ms) {
  return Clock::time_point(
      std::chrono::ceil<Clock::duration>(std::chrono::duration<double, std::milli>(ms)));
}

std::size_t default_workers() {
  const std::size_t cores = std::max(1U, std::thread::hardware_concurrency());
  return std::min<std::size_t>(32, cores + 4);
}

// One entry of the ready queue: a task step, a due timer or a plain callback.
struct ReadyItem {
  explicit ReadyItem(internal::Runnable& step) noexcept : runnable(&step) {}
  explicit ReadyItem(std::shared_ptr<internal::TimerEntry> due) noexcept : timer(std::move(due)) {}
  explicit ReadyItem(Callback function) noexcept : callback(std::move(function)) {}

  internal::Runnable* runnable = nullptr;
  std::shared_ptr<internal::TimerEntry> timer;
  Callback callback;

  void run() {
    if (runnable != nullptr) {
      runnable->run();
    } else if (timer) {
      if (!timer->cancelled) std::exchange(timer->callback, Callback())();
    } else {
      callback();
    }
  }
};

}  // namespace

class DefaultEventLoop::Core {
 public:
  explicit Core(LoopOptions loop_options)
      : options(loop_options), pool(options.workers != 0 ? options.workers : default_workers()) {}

  double now() const { return options.virtual_time ? virtual_now : real_time_ms(); }

  // One turn: take what other threads posted (waiting for it, or for the next timer, when nothing
  // is ready), move due timers to the ready queue, then run what was ready at that moment.
  void turn() {
    take_posted(ready.empty());
    timers.pop_due(now(), due);
    for (auto& timer : due) ready.emplace_back(std::move(timer));
    due.clear();
    batch.swap(ready);
    for (ReadyItem& entry : batch) {
      ReadyItem item = std::move(entry);
      try {
        item.run();
      } catch (...) {
        report_unobserved_failure(std::current_exception());
      }
    }
    batch.clear();
  }

  void post(Callback callback, bool ends_job) {
    std::lock_guard lock(mutex);
    posted.push_back(std::move(callback));
    if (ends_job) --jobs_in_flight;
    has_posted.store(true, std::memory_order_release);
    // Notified under the lock: once it is released the loop may finish and be destroyed.
    if (sleeping) wake.notify_one();
  }

  LoopOptions options;
  internal::TimerQueue timers;
  std::vector<ReadyItem> ready;
  std::vector<ReadyItem> batch;
  std::vector<std::shared_ptr<internal::TimerEntry>> due;
  double virtual_now = 0;

  // Shared with other threads.
  std::mutex mutex;
  std::condition_variable wake;
  std::vector<Callback> posted;
  std::vector<Callback> taken;
  std::atomic<bool> has_posted{false};
  bool sleeping = false;
  std::size_t jobs_in_flight = 0;

  internal::WorkerPool pool;

 private:
  void take_posted(bool block) {
    if (!block && !has_posted.load(std::memory_order_acquire)) return;
    {
      std::unique_lock lock(mutex);
      if (block && posted.empty()) wait(lock);
      taken.swap(posted);
      has_posted.store(false, std::memory_order_relaxed);
    }
    for (Callback& callback : taken) ready.emplace_back(std::move(callback));
    taken.clear();
  }

  // Nothing is ready: wait for a post or the next timer. Virtual time jumps to the next timer
  // instead, unless a worker job is in flight (its result may still change what happens next).
  void wait(std::unique_lock<std::mutex>& lock) {
    // Infinite when there is no timer, or only one set infinitely far away.
    const double deadline =
        timers.next_deadline().value_or(std::numeric_limits<double>::infinity());
    const bool has_deadline = std::isfinite(deadline);
    if (options.virtual_time && has_deadline && jobs_in_flight == 0) {
      virtual_now = std::max(virtual_now, deadline);
      return;
    }
    if (jobs_in_flight > 0) {
      lock.unlock();
      const bool posted_meanwhile =
          internal::spin_until([this] { return has_posted.load(std::memory_order_acquire); });
      lock.lock();
      if (posted_meanwhile) return;
    }
    sleeping = true;
    auto has_post = [this] { return !posted.empty(); };
    if (has_deadline && !options.virtual_time) {
      wake.wait_until(lock, time_point_of(deadline), has_post);
    } else {
      wake.wait(lock, has_post);
    }
    sleeping = false;
  }
};

DefaultEventLoop::DefaultEventLoop(LoopOptions options) : core_(std::make_unique<Core>(options)) {}

DefaultEventLoop::~DefaultEventLoop() { shutdown(); }

double DefaultEventLoop::time() const { return core_->now(); }

void DefaultEventLoop::call_soon(Callback callback) {
  core_->ready.emplace_back(std::move(callback));
}

void DefaultEventLoop::call_soon_threadsafe(Callback callback) {
  core_->post(std::move(callback), false);
}

TimerHandle DefaultEventLoop::call_later(double delay_ms, Callback callback) {
  if (std::isnan(delay_ms)) throw ValueError("call_later: the delay must be a number, got nan");
  const double when = core_->now() + std::max(delay_ms, 0.0);
  return TimerHandle(core_->timers.add(when, std::move(callback)));
}

void DefaultEventLoop::run_in_executor(Callback work, Callback then) {
  {
    std::lock_guard lock(core_->mutex);
    ++core_->jobs_in_flight;
  }
  Core* core = core_.get();
  core_->pool.submit([core, work = std::move(work), then = std::move(then)]() mutable {
    std::exception_ptr error;
    try {
      work();
    } catch (...) {
      error = std::current_exception();
    }
    work = Callback();
    if (error) {
      then = [error, then = std::move(then)]() mutable {
        report_unobserved_failure(error);
        then();
      };
    }
    core->post(std::move(then), true);
  });
}

void DefaultEventLoop::schedule(internal::Runnable& runnable) {
  core_->ready.emplace_back(runnable);
}

std::size_t DefaultEventLoop::worker_limit() const noexcept { return core_->pool.max_threads(); }

void DefaultEventLoop::run_until_done(internal::TaskState& task) {
  while (!task.done()) core_->turn();
}

void DefaultEventLoop::shutdown() {
  internal::RunningLoopScope running(*this, false);
  // Each round cancels the tasks alive at its start and runs until they have ended; tasks they
  // spawn while cleaning up are cancelled in the next round.
  std::vector<internal::TaskState*> round;
  for (;;) {
    live_tasks().for_each([&](internal::TaskState& task) {
      task.add_ref();
      round.push_back(&task);
    });
    if (round.empty()) break;
    for (internal::TaskState* task : round) task->cancel();
    for (internal::TaskState* task : round) {
      while (!task->done()) core_->turn();
      task->release();
    }
    round.clear();
  }
  core_->pool.shutdown();
}

}  // namespace korvel::async
