#include "korvel/async/default_event_loop.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "korvel/async/failure_hook.hpp"
#include "korvel/async/internal/landing_state.hpp"
#include "korvel/async/internal/poller.hpp"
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

std::size_t default_workers() {
  const std::size_t cores = std::max(1U, std::thread::hardware_concurrency());
  return std::min<std::size_t>(32, cores + 4);
}

// One entry of the ready queue: a task step, a due timer, a ready watch or a plain callback.
struct ReadyItem {
  explicit ReadyItem(internal::Runnable& step) noexcept : runnable(&step) {}
  explicit ReadyItem(std::shared_ptr<internal::TimerEntry> due) noexcept : timer(std::move(due)) {}
  explicit ReadyItem(std::shared_ptr<internal::Watch> ready) noexcept : watch(std::move(ready)) {}
  explicit ReadyItem(Callback function) noexcept : callback(std::move(function)) {}

  internal::Runnable* runnable = nullptr;
  std::shared_ptr<internal::TimerEntry> timer;
  std::shared_ptr<internal::Watch> watch;
  Callback callback;

  void run() {
    if (runnable != nullptr) {
      runnable->run();
    } else if (timer) {
      if (!timer->cancelled) std::exchange(timer->callback, Callback())();
    } else if (watch) {
      if (!watch->removed) watch->callback();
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

  // One turn: wait for something to do when nothing is ready (else only look for ready
  // descriptors), take what other threads posted, move due timers to the ready queue, then run
  // what was ready at that moment.
  void turn() {
    if (ready.empty()) {
      wait_for_work();
    } else if (poller.watch_count() > 0) {
      poll(0.0);
    }
    take_posted();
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
    if (ends_job) --jobs_in_flight;
    if (callback) {
      posted.push_back(std::move(callback));
      has_posted.store(true, std::memory_order_release);
    }
    // Woken under the lock: once it is released the loop may finish and be destroyed.
    if (sleeping.load(std::memory_order_relaxed)) poller.wake();
  }

  LoopOptions options;
  internal::TimerQueue timers;
  internal::Poller poller;
  std::vector<ReadyItem> ready;
  std::vector<ReadyItem> batch;
  std::vector<std::shared_ptr<internal::TimerEntry>> due;
  std::vector<std::shared_ptr<internal::Watch>> watches;
  double virtual_now = 0;
  std::uint64_t shutdown_visits = 0;

  // Shared with other threads.
  std::mutex mutex;
  std::vector<Callback> posted;
  std::vector<Callback> taken;
  std::atomic<bool> has_posted{false};
  std::atomic<bool> sleeping{false};  // written under the mutex when set
  std::size_t jobs_in_flight = 0;

  internal::WorkerPool pool;

 private:
  // Moves the ready watches to the ready queue; returns how many there were.
  std::size_t poll(std::optional<double> timeout_ms) {
    const std::size_t count = poller.poll(timeout_ms, watches);
    for (auto& watch : watches) ready.emplace_back(std::move(watch));
    watches.clear();
    return count;
  }

  void take_posted() {
    if (!has_posted.load(std::memory_order_acquire)) return;
    {
      std::lock_guard lock(mutex);
      taken.swap(posted);
      has_posted.store(false, std::memory_order_relaxed);
    }
    for (Callback& callback : taken) ready.emplace_back(std::move(callback));
    taken.clear();
  }

  // Nothing is ready: wait for a post, a ready descriptor or the next timer. Virtual time jumps
  // to the next timer instead, unless a worker job is in flight or an armed watch holds time
  // (their result may still change what happens next).
  void wait_for_work() {
    // Infinite when there is no timer, or only one set infinitely far away.
    const double deadline =
        timers.next_deadline().value_or(std::numeric_limits<double>::infinity());
    if (deadline <= now()) {
      // A timer is due already: only look for readiness.
      if (poller.watch_count() > 0) poll(0.0);
      return;
    }
    std::unique_lock lock(mutex);
    if (!posted.empty()) return;
    const bool job_in_flight = jobs_in_flight > 0;
    if (options.virtual_time && std::isfinite(deadline) && !job_in_flight &&
        poller.holding_count() == 0) {
      lock.unlock();
      // Readiness that is already there comes first; time moves only when there is none.
      if (poller.watch_count() > 0 && poll(0.0) > 0) return;
      virtual_now = deadline;
      return;
    }
    if (job_in_flight) {
      lock.unlock();
      const bool posted_meanwhile =
          internal::spin_until([this] { return has_posted.load(std::memory_order_acquire); });
      if (posted_meanwhile) return;
      lock.lock();
      // A job ended without a post changes what an idle virtual-time loop may do: look again.
      if (!posted.empty() || jobs_in_flight == 0) return;
    }
    sleeping.store(true, std::memory_order_relaxed);
    lock.unlock();
    std::optional<double> timeout;
    if (std::isfinite(deadline) && !options.virtual_time) timeout = deadline - now();
    poll(timeout);
    sleeping.store(false, std::memory_order_relaxed);
  }
};

DefaultEventLoop::DefaultEventLoop(LoopOptions options) {
  if (!(options.shutdown_grace_ms >= 0)) {
    throw ValueError(fmt::format("LoopOptions::shutdown_grace_ms must be 0 or more, got {}",
                                 options.shutdown_grace_ms));
  }
  core_ = std::make_unique<Core>(options);
}

DefaultEventLoop::~DefaultEventLoop() {
  shutdown();
  // What other threads post from now on would reach a loop that never runs again.
  end_life();
}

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

std::uint64_t DefaultEventLoop::watch(int fd, Readiness readiness, Callback callback,
                                      WatchOptions options) {
  return core_->poller.add(fd, readiness, std::move(callback), options);
}

bool DefaultEventLoop::unwatch(int fd, Readiness readiness, std::uint64_t id) {
  return core_->poller.remove(fd, readiness, id);
}
void DefaultEventLoop::run_in_executor(Callback work, Callback then) {
  {
    std::lock_guard lock(core_->mutex);
    ++core_->jobs_in_flight;
  }
  Core* core = core_.get();
  try {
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
  } catch (...) {
    // The job was not queued and never ends: it must not hold virtual time still.
    std::lock_guard lock(core_->mutex);
    --core_->jobs_in_flight;
    throw;
  }
}

void DefaultEventLoop::begin_job() {
  std::lock_guard lock(core_->mutex);
  ++core_->jobs_in_flight;
}

void DefaultEventLoop::end_job(Callback then) { core_->post(std::move(then), true); }

void DefaultEventLoop::schedule(internal::Runnable& runnable) {
  core_->ready.emplace_back(runnable);
}

std::size_t DefaultEventLoop::worker_limit() const noexcept { return core_->pool.max_threads(); }

void DefaultEventLoop::run_until_done(internal::TaskState& task) {
  while (!task.done()) core_->turn();
}

void DefaultEventLoop::shutdown() {
  if (internal::running_loop() == this) {
    throw RuntimeError(
        "DefaultEventLoop::shutdown cannot be called from a task or callback of the loop");
  }
  internal::RunningLoopScope running(*this, false);
  // Ordinary tasks end in rounds. A round cancels, once each, the ordinary tasks alive at its
  // start that no round has cancelled, and runs the loop until each of them has ended: what their
  // cleanups spawn and await (helpers writing a final state) runs meanwhile and is not cut. The
  // ordinary tasks started during a round that are still alive when it ends make the next round.
  //
  // Shielded work is spared for the grace: a task that began it (a cancelled task's final save)
  // may be cancelled here and stop waiting for it, and the work must not be lost with that. No
  // round waits for it directly. Work waiting for what never comes must not keep the process from
  // ending either: when the grace ends (a timer wakes an idle loop then) every live shielded task
  // is cancelled once, and shielded work started after that on the first turn it is seen. The step
  // of a landing is the exception: that cut gives the landing up instead (its own bound then cuts
  // the step), so writes that belong together are not split by the grace, and a caller the rounds
  // never cancel (one recording in the cleanup of the cancel it handled) still has its landing
  // bounded.
  //
  // Each look takes only the tasks started since the last look of its kind (a round's, or a
  // turn's once the grace is over), found at the back of the live list by their start numbers;
  // only the grace's end looks at every live task. The cancels of one look make one batch
  // (TaskState::cancel_in_batch): a task that a cancel passed on from a task awaiting it reached
  // already is not cancelled again, and a cancel passed on stops at a task the batch reached, so a
  // chain of tasks awaiting each other is walked once, not once per link. The shutdown's work so
  // grows with the tasks and turns, not with their product.
  std::uint64_t& visits = core_->shutdown_visits;
  visits = 0;
  TimerHandle grace = call_later(core_->options.shutdown_grace_ms, [] {});
  bool sparing = core_->options.shutdown_grace_ms > 0;
  // The newest start number that the rounds, and the cancelling of shielded work, have looked at:
  // each looks next at the tasks started after it.
  std::uint64_t round_seen = 0;
  std::uint64_t shielded_seen = 0;
  // The tasks of the round (held, so a task that has ended can still be asked), in start order;
  // the first `ended` have ended.
  std::vector<internal::TaskState*> round;
  std::size_t ended = 0;
  std::vector<internal::TaskState*> picked;
  // Cancels, in start order, the live tasks started after `seen` that are shielded or not, and
  // leaves them held in `picked`; the step of a landing is given up instead.
  auto cancel_started_after = [&](std::uint64_t& seen, bool shielded) {
    picked.clear();
    live_tasks().for_each_newer(
        [&](internal::TaskState& task) {
          ++visits;
          return task.start_number() > seen;
        },
        [&](internal::TaskState& task) {
          if (task.shielded() != shielded) return;
          if (internal::LandingState* landing = task.landing()) {
            landing->give_up();
            return;
          }
          task.add_ref();
          picked.push_back(&task);
        });
    seen = tasks_started();
    const std::uint64_t steps_before = cancel_steps();
    const std::uint64_t batch = new_cancel_batch();
    for (internal::TaskState* task : picked) task->cancel_in_batch(batch);
    visits += cancel_steps() - steps_before;
  };
  auto cancel_shielded_started_after = [&](std::uint64_t& seen) {
    cancel_started_after(seen, true);
    for (internal::TaskState* task : picked) task->release();
  };
  if (!sparing) cancel_shielded_started_after(shielded_seen);
  while (!live_tasks().empty()) {
    while (ended < round.size()) {
      ++visits;
      if (!round[ended]->done()) break;
      ++ended;
    }
    if (ended == round.size()) {
      for (internal::TaskState* task : round) task->release();
      cancel_started_after(round_seen, false);
      round.swap(picked);
      ended = 0;
    }
    core_->turn();
    if (sparing && time() >= grace.when()) {
      sparing = false;
      shielded_seen = 0;
    }
    if (!sparing) cancel_shielded_started_after(shielded_seen);
  }
  for (internal::TaskState* task : round) task->release();
  grace.cancel();
  destroy_services();
  core_->pool.shutdown();
}

std::uint64_t DefaultEventLoop::shutdown_visits() const noexcept { return core_->shutdown_visits; }

}  // namespace korvel::async
