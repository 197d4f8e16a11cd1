// `EventLoop`: the interface of the loop every korvel coroutine runs on.
//
// One loop, one thread: callbacks and task steps run one after another on the loop thread, so
// library objects need no locks. Blocking work goes to the loop's worker pool and comes back with
// `call_soon_threadsafe`. The host creates the loop (`DefaultEventLoop`, or simply `run(task)`);
// library code finds it with `current_loop()`:
//
//   auto& loop = korvel::async::current_loop();
//   double started = loop.time();
//   auto timer = loop.call_later(250.0, [] { std::puts("a quarter second later"); });
//   timer.cancel();
//   loop.add_reader(fd, [fd] { drain(fd); });  // runs on every turn while `fd` is readable
//   loop.remove_reader(fd);
//   auto& pool = loop.service<ConnectionPool>();  // one per loop, gone at shutdown()
//
// Times and delays are `double` milliseconds.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

#include "korvel/async/callback.hpp"
#include "korvel/async/internal/list.hpp"

namespace korvel::async {

namespace internal {
class Runnable;
class TaskState;
struct TimerEntry;
}  // namespace internal

// A timer set with `call_later`. Copies refer to the same timer. Loop-thread only.
class TimerHandle {
 public:
  TimerHandle() noexcept = default;
  explicit TimerHandle(std::shared_ptr<internal::TimerEntry> entry) noexcept;

  // Stops the timer from firing (its callback is released now); harmless when it already fired.
  void cancel() noexcept;
  bool cancelled() const noexcept;
  // The loop time at which the timer fires.
  double when() const noexcept;

 private:
  std::shared_ptr<internal::TimerEntry> entry_;
};

// Which readiness of a file descriptor a watch waits for.
enum class Readiness : unsigned char { readable, writable };

// How a readiness watch (add_reader, add_writer, wait_readable, wait_writable) takes part in
// virtual time.
//
// The rule: a loop with virtual time jumps to its next timer only when nothing is ready, no
// worker job is in flight and no armed watch holds virtual time. A watch holds it by default,
// because it stands for an operation whose answer is on its way from a real peer (a loopback
// server, a child process): jumping ahead would fire that operation's time-out before the answer
// could arrive. Mark a watch `holds_virtual_time = false` when nothing is expected on it soon
// (an idle connection, a peer that stalls on purpose); a test of a stall that must time out runs
// on real time with a short time-out, or watches without holding time.
struct WatchOptions {
  bool holds_virtual_time = true;
};

// The loop interface. Every member except `call_soon_threadsafe` must be called on the loop thread,
// and the loop must outlive every thread that may still post to it. What the library posts from
// other threads on its own (a task handle's last copy dropped there) asks first whether the loop
// still lives, so its objects may outlive it on any thread.
class EventLoop {
 public:
  EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;
  // Ends the loop's life (see end_life) unless the derived loop did, then destroys the services.
  virtual ~EventLoop();

  // Monotonic loop time in milliseconds.
  virtual double time() const = 0;

  // Runs `callback` on a later turn of the loop, after what is already scheduled.
  virtual void call_soon(Callback callback) = 0;

  // Like call_soon, safe from any thread; wakes the loop if it is waiting.
  virtual void call_soon_threadsafe(Callback callback) = 0;

  // Runs `callback` once `delay_ms` have passed (at once when <= 0). Timers due at the same time
  // fire in the order they were set. Raises ValueError for a NaN delay.
  virtual TimerHandle call_later(double delay_ms, Callback callback) = 0;

  // Runs `work` on the worker pool, then `then` on the loop thread. An exception escaping `work`
  // is reported through the unobserved-failure hook; `then` runs regardless. Raises
  // std::system_error when the pool needs a thread and the system has none to give: neither runs.
  virtual void run_in_executor(Callback work, Callback then) = 0;

  // A job that a thread of the caller's own runs for this loop: from `begin_job` until `end_job`
  // it counts as in flight as a worker-pool job does, so a loop with virtual time stands still
  // while it runs. `end_job` is safe from any thread and posts `then`, when given, as
  // `call_soon_threadsafe` does; a job begun is ended exactly once, before the loop is destroyed.
  // A loop that counts no jobs keeps the defaults: nothing to count, and `then` is posted.
  virtual void begin_job() {}
  virtual void end_job(Callback then) {
    if (then) call_soon_threadsafe(std::move(then));
  }

  // Runs `callback` on a turn of the loop whenever `fd` is readable (level-triggered: again on
  // every turn until it is read from or the reader removed). Replaces the fd's earlier reader,
  // whose pending call is dropped. A hang-up or error on `fd` counts as readable. Raises
  // ValueError for a descriptor that cannot be watched (closed, a regular file). The loop never
  // closes `fd`; remove the reader before closing it.
  void add_reader(int fd, Callback callback, WatchOptions options = {}) {
    watch(fd, Readiness::readable, std::move(callback), options);
  }
  // Stops watching `fd` for reading; true when a reader was registered.
  bool remove_reader(int fd) { return unwatch(fd, Readiness::readable, 0); }
  // As add_reader, for writability.
  void add_writer(int fd, Callback callback, WatchOptions options = {}) {
    watch(fd, Readiness::writable, std::move(callback), options);
  }
  // Stops watching `fd` for writing; true when a writer was registered.
  bool remove_writer(int fd) { return unwatch(fd, Readiness::writable, 0); }

  // The loop's one `T`, created on first use from `T(EventLoop&)` when T has that constructor,
  // else from `T()`. Services are destroyed by the loop's shutdown (after every task has ended,
  // the newest first, while the loop is still current so they can remove their watches), or at
  // the latest with the loop. For state that belongs to a loop, such as one connection pool.
  template <class T>
  T& service();

  // Internal: registers the watch behind add_reader/add_writer and returns its id (never 0).
  virtual std::uint64_t watch(int fd, Readiness readiness, Callback callback,
                              WatchOptions options) = 0;
  // Internal: removes the fd's watch for `readiness`; with a non-zero `id`, only when it is still
  // that registration. True when one was removed.
  virtual bool unwatch(int fd, Readiness readiness, std::uint64_t id) = 0;

  // Internal: queues a task step (loop thread only).
  virtual void schedule(internal::Runnable& runnable) = 0;

  // Internal: this loop's number among the process's loops (internal/living_loops.hpp).
  std::uint64_t serial() const noexcept { return serial_; }

  // Internal: the tasks of this loop that have not ended, in the order they started.
  internal::IntrusiveList<internal::TaskState>& live_tasks() noexcept { return live_tasks_; }
  // Internal: how many tasks this loop has started; the next to start takes the count as its
  // start number (1, 2, ...), so the live tasks' numbers rise from the front of the list.
  std::uint64_t tasks_started() const noexcept { return tasks_started_; }
  std::uint64_t count_task_start() noexcept { return ++tasks_started_; }
  // Internal: a number for a batch of cancellation requests of this loop's tasks that none before
  // took (see TaskState::cancel_in_batch).
  std::uint64_t new_cancel_batch() noexcept { return ++cancel_batches_; }
  // Internal: how many times this loop's cancellations have looked at a task, passing them on to
  // the tasks awaited included. It grows with the tasks and awaits they reach: a figure for tests
  // of their cost.
  std::uint64_t cancel_steps() const noexcept { return cancel_steps_; }
  void count_cancel_steps(std::uint64_t steps) noexcept { cancel_steps_ += steps; }

 protected:
  // Destroys the services, the newest first.
  void destroy_services() noexcept;
  // Takes the loop off the list of living loops, after which no thread posts to it on the
  // library's behalf. The derived loop calls it as it is destroyed, once nothing of it runs any
  // more and before what a post reaches is gone. Harmless the second time.
  void end_life() noexcept;

 private:
  struct ServiceSlot {
    std::type_index type;
    std::unique_ptr<void, void (*)(void*)> object;
  };

  std::uint64_t serial_;
  bool ended_life_ = false;
  internal::IntrusiveList<internal::TaskState> live_tasks_;
  std::uint64_t tasks_started_ = 0;
  std::uint64_t cancel_batches_ = 0;
  std::uint64_t cancel_steps_ = 0;
  std::vector<ServiceSlot> services_;
};

template <class T>
T& EventLoop::service() {
  static_assert(std::is_constructible_v<T, EventLoop&> || std::is_default_constructible_v<T>,
                "a loop service is built from T(EventLoop&) or T()");
  for (ServiceSlot& slot : services_) {
    if (slot.type == typeid(T)) return *static_cast<T*>(slot.object.get());
  }
  std::unique_ptr<void, void (*)(void*)> object(nullptr,
                                                [](void* held) { delete static_cast<T*>(held); });
  if constexpr (std::is_constructible_v<T, EventLoop&>) {
    object.reset(new T(*this));
  } else {
    object.reset(new T());
  }
  T* created = static_cast<T*>(object.get());
  services_.push_back(ServiceSlot{typeid(T), std::move(object)});
  return *created;
}

// The loop running on this thread. Raises RuntimeError when there is none (e.g. on a worker).
EventLoop& current_loop();

namespace internal {

// The loop running on this thread, or nullptr.
EventLoop* running_loop() noexcept;

// Marks `loop` as running on this thread for the scope's lifetime. With `exclusive`, raises
// RuntimeError when another loop already runs here (a loop cannot be started from inside one).
class RunningLoopScope {
 public:
  RunningLoopScope(EventLoop& loop, bool exclusive);
  ~RunningLoopScope();
  RunningLoopScope(const RunningLoopScope&) = delete;
  RunningLoopScope& operator=(const RunningLoopScope&) = delete;

 private:
  EventLoop* previous_;
};

}  // namespace internal

}  // namespace korvel::async
