// The loop's readiness watches on epoll, and the eventfd that wakes a waiting loop from another
// thread.
#pragma once

#include <sys/epoll.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "korvel/async/callback.hpp"
#include "korvel/async/event_loop.hpp"
#include "korvel/host/hash_tables.hpp"

namespace korvel::async::internal {

// One add_reader/add_writer registration. Queued readiness events share it, so removing the watch
// while its event is queued, or from inside its own callback, is safe: the event is skipped, and
// the callback is freed once the last holder lets go.
struct Watch {
  Callback callback;
  std::uint64_t id = 0;
  bool holds_virtual_time = true;
  bool removed = false;
};

// Loop-thread only, except wake().
class Poller {
 public:
  // Raises RuntimeError when the kernel refuses an epoll instance or an eventfd.
  Poller();
  ~Poller();
  Poller(const Poller&) = delete;
  Poller& operator=(const Poller&) = delete;

  std::uint64_t add(int fd, Readiness readiness, Callback callback, WatchOptions options);
  bool remove(int fd, Readiness readiness, std::uint64_t id);

  // Waits until a watched descriptor is ready, wake() is called, or `timeout_ms` has passed
  // (none: no limit; 0: only looks), and appends the ready watches to `ready`. Returns how many
  // it appended.
  std::size_t poll(std::optional<double> timeout_ms, std::vector<std::shared_ptr<Watch>>& ready);

  // Makes a waiting (or the next) poll return. Any thread.
  void wake() noexcept;

  std::size_t watch_count() const noexcept { return watches_; }
  std::size_t holding_count() const noexcept { return holding_; }

 private:
  struct Watched {
    std::shared_ptr<Watch> reader;
    std::shared_ptr<Watch> writer;
    std::uint32_t events = 0;  // what epoll watches now
  };

  std::shared_ptr<Watch>& slot(Watched& watched, Readiness readiness) noexcept {
    return readiness == Readiness::readable ? watched.reader : watched.writer;
  }
  // Tells epoll what `fd` is watched for now.
  void update(int fd, Watched& watched);
  void retire(Watch& watch) noexcept;
  // One wait on epoll: nanosecond time-outs where the kernel has them (5.11 and later), else
  // whole milliseconds rounded up.
  int wait(const std::optional<double>& timeout_ms);

  int epoll_ = -1;
  int wake_fd_ = -1;
  host::HashMap<int, Watched> fds_;
  std::vector<epoll_event> events_;
  std::uint64_t next_id_ = 1;
  std::size_t watches_ = 0;
  std::size_t holding_ = 0;
  bool fine_waits_ = true;  // false once the kernel has answered that it lacks epoll_pwait2
};

}  // namespace korvel::async::internal
