#include "korvel/async/internal/poller.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>

#include <fmt/format.h>

#include "korvel/host/errors.hpp"

namespace korvel::async::internal {

namespace {

// A wait longer than this is cut short and simply waited again: a deadline far away (or a
// huge delay) must neither overflow the kernel's time-out nor turn into a busy loop.
constexpr double kLongestWaitMs = 3'600'000.0;

[[noreturn]] void throw_os_error(const char* what, int error) {
  throw RuntimeError(fmt::format("{}: {}", what, std::strerror(error)));
}

timespec timespec_of(double ms) {
  ms = std::clamp(ms, 0.0, kLongestWaitMs);
  // Rounded up: waking a hair early would only cost an empty turn and a second wait.
  const auto ns = static_cast<long long>(std::ceil(ms * 1e6));
  return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

}  // namespace

Poller::Poller() : events_(64) {
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  if (epoll_ < 0) throw_os_error("cannot create the event loop's epoll instance", errno);
  wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd_ < 0) {
    const int error = errno;
    close(epoll_);
    throw_os_error("cannot create the event loop's eventfd", error);
  }
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = wake_fd_;
  epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_fd_, &event);
}

Poller::~Poller() {
  close(wake_fd_);
  close(epoll_);
}

std::uint64_t Poller::add(int fd, Readiness readiness, Callback callback, WatchOptions options) {
  if (fd < 0 || fd == wake_fd_ || fd == epoll_) {
    throw ValueError(fmt::format("cannot watch file descriptor {}", fd));
  }
  auto watch = std::make_shared<Watch>();
  watch->callback = std::move(callback);
  watch->id = next_id_++;
  watch->holds_virtual_time = options.holds_virtual_time;

  auto [position, inserted] = fds_.try_emplace(fd);
  Watched& watched = position->second;
  std::shared_ptr<Watch> previous = std::exchange(slot(watched, readiness), watch);
  try {
    update(fd, watched);
  } catch (...) {
    slot(watched, readiness) = std::move(previous);
    if (inserted) fds_.erase(position);
    throw;
  }
  if (previous) retire(*previous);
  ++watches_;
  if (watch->holds_virtual_time) ++holding_;
  return watch->id;
}

bool Poller::remove(int fd, Readiness readiness, std::uint64_t id) {
  auto position = fds_.find(fd);
  if (position == fds_.end()) return false;
  Watched& watched = position->second;
  std::shared_ptr<Watch>& current = slot(watched, readiness);
  if (!current || (id != 0 && current->id != id)) return false;
  retire(*current);
  // Kept alive until the end of this call: the callback being removed may be the one running.
  std::shared_ptr<Watch> removed = std::move(current);
  if (!watched.reader && !watched.writer) {
    // The descriptor may already be closed, which removed it from epoll by itself.
    epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    fds_.erase(position);
  } else {
    try {
      update(fd, watched);
    } catch (...) {
      // Only a descriptor closed behind the loop's back gets here; its other watch can never fire.
    }
  }
  return true;
}

void Poller::retire(Watch& watch) noexcept {
  watch.removed = true;
  --watches_;
  if (watch.holds_virtual_time) --holding_;
}

void Poller::update(int fd, Watched& watched) {
  epoll_event event{};
  event.events = (watched.reader ? EPOLLIN : 0U) | (watched.writer ? EPOLLOUT : 0U);
  event.data.fd = fd;
  if (event.events == watched.events) return;
  int result = epoll_ctl(epoll_, watched.events == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd, &event);
  // A descriptor closed and reopened under the same number left epoll with the old one.
  if (result < 0 && errno == ENOENT) result = epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
  if (result < 0) {
    const int error = errno;
    if (error == EBADF || error == EPERM || error == EINVAL) {
      throw ValueError(
          fmt::format("cannot watch file descriptor {}: {}", fd, std::strerror(error)));
    }
    throw_os_error(fmt::format("cannot watch file descriptor {}", fd).c_str(), error);
  }
  watched.events = event.events;
}

int Poller::wait(const std::optional<double>& timeout_ms) {
  const int capacity = static_cast<int>(events_.size());
  if (fine_waits_) {
    timespec timeout{};
    if (timeout_ms) timeout = timespec_of(*timeout_ms);
    const int count =
        epoll_pwait2(epoll_, events_.data(), capacity, timeout_ms ? &timeout : nullptr, nullptr);
    if (count >= 0 || errno != ENOSYS) return count;
    // Kernels before 5.11 (a container's host among them) lack the call: wait in milliseconds.
    fine_waits_ = false;
  }
  int timeout = -1;
  if (timeout_ms)
    timeout = static_cast<int>(std::ceil(std::clamp(*timeout_ms, 0.0, kLongestWaitMs)));
  return epoll_pwait(epoll_, events_.data(), capacity, timeout, nullptr);
}

std::size_t Poller::poll(std::optional<double> timeout_ms,
                         std::vector<std::shared_ptr<Watch>>& ready) {
  const int count = wait(timeout_ms);
  if (count < 0) {
    if (errno == EINTR) return 0;
    throw_os_error("the event loop's epoll wait failed", errno);
  }
  const std::size_t before = ready.size();
  for (int i = 0; i < count; ++i) {
    const epoll_event& event = events_[static_cast<std::size_t>(i)];
    if (event.data.fd == wake_fd_) {
      eventfd_t drained;
      eventfd_read(wake_fd_, &drained);
      continue;
    }
    auto position = fds_.find(event.data.fd);
    if (position == fds_.end()) continue;
    Watched& watched = position->second;
    // A hang-up or an error wakes both sides: the next read or write reports it.
    const bool failed = (event.events & (EPOLLERR | EPOLLHUP)) != 0;
    if (watched.reader && (failed || (event.events & EPOLLIN) != 0))
      ready.push_back(watched.reader);
    if (watched.writer && (failed || (event.events & EPOLLOUT) != 0))
      ready.push_back(watched.writer);
  }
  // A full batch hints at many busy descriptors: take more of them per wait next time.
  if (static_cast<std::size_t>(count) == events_.size()) events_.resize(events_.size() * 2);
  return ready.size() - before;
}

void Poller::wake() noexcept { eventfd_write(wake_fd_, 1); }

}  // namespace korvel::async::internal
