#include "korvel/host/internal/write_without_sigpipe.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <ctime>

namespace korvel::host::internal {

ssize_t write_without_sigpipe(int fd, const char* data, std::size_t size) {
  sigset_t sigpipe;
  sigemptyset(&sigpipe);
  sigaddset(&sigpipe, SIGPIPE);
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &sigpipe, &previous);
  sigset_t pending;
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  const ssize_t n = ::write(fd, data, size);
  const int error = errno;
  // A write that finds the reader gone raises SIGPIPE also when it answers the bytes it wrote
  // before; a SIGPIPE pending before the call belongs to someone else and stays.
  const bool short_of_all = n < 0 ? error == EPIPE : static_cast<std::size_t>(n) < size;
  if (short_of_all && !was_pending) {
    const timespec no_wait{};
    sigtimedwait(&sigpipe, nullptr, &no_wait);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = error;
  return n;
}

}  // namespace korvel::host::internal
