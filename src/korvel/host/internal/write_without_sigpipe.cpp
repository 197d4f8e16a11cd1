#include "korvel/host/internal/write_without_sigpipe.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <ctime>

namespace korvel::host::internal {

namespace {

sigset_t only_sigpipe() noexcept {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  return set;
}

}  // namespace

SigpipeHeldBack::SigpipeHeldBack() noexcept {
  const int error = errno;
  const sigset_t sigpipe = only_sigpipe();
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &sigpipe, &previous);
  was_blocked_ = sigismember(&previous, SIGPIPE) == 1;
  // Only a thread that blocks SIGPIPE already can have one pending: else it would have been
  // delivered.
  if (was_blocked_) {
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
  }
  errno = error;
}

SigpipeHeldBack::~SigpipeHeldBack() {
  if (std::uncaught_exceptions() > exceptions_in_flight_) discard_raised();
  if (was_blocked_) return;
  const sigset_t sigpipe = only_sigpipe();
  pthread_sigmask(SIG_UNBLOCK, &sigpipe, nullptr);
}

void SigpipeHeldBack::discard_raised() noexcept {
  if (was_pending_) return;
  const int error = errno;
  const sigset_t sigpipe = only_sigpipe();
  const timespec no_wait{};
  sigtimedwait(&sigpipe, nullptr, &no_wait);
  errno = error;
}

ssize_t write_without_sigpipe(int fd, const char* data, std::size_t size) {
  SigpipeHeldBack held;
  const ssize_t n = ::write(fd, data, size);
  const int error = errno;
  // A write that finds the reader gone raises SIGPIPE also when it answers the bytes it wrote
  // before.
  if (n < 0 ? error == EPIPE : static_cast<std::size_t>(n) < size) held.discard_raised();
  errno = error;
  return n;
}

}  // namespace korvel::host::internal
