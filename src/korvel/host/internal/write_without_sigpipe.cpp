#include "korvel/host/internal/write_without_sigpipe.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <ctime>

namespace korvel::host::internal {

namespace {

sigset_t signals_of(WriteSignals held) noexcept {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  if (held == WriteSignals::sigpipe_and_file_size) sigaddset(&set, SIGXFSZ);
  return set;
}

constexpr std::array<int, 2> kWriteSignals = {SIGPIPE, SIGXFSZ};

}  // namespace

WriteSignalsHeldBack::WriteSignalsHeldBack(WriteSignals held) noexcept : held_(signals_of(held)) {
  const int error = errno;
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &held_, &previous);
  sigemptyset(&unblock_);
  sigemptyset(&raised_here_);
  // Only a signal the thread blocks already can be pending: else it would have been delivered.
  sigset_t pending;
  sigemptyset(&pending);
  if (sigismember(&previous, SIGPIPE) == 1 || sigismember(&previous, SIGXFSZ) == 1) {
    sigpending(&pending);
  }
  for (const int signal : kWriteSignals) {
    if (sigismember(&held_, signal) != 1) continue;
    if (sigismember(&previous, signal) != 1) sigaddset(&unblock_, signal);
    if (sigismember(&pending, signal) != 1) sigaddset(&raised_here_, signal);
  }
  errno = error;
}

WriteSignalsHeldBack::~WriteSignalsHeldBack() {
  if (std::uncaught_exceptions() > exceptions_in_flight_) discard_raised();
  if (sigisemptyset(&unblock_) == 1) return;
  pthread_sigmask(SIG_UNBLOCK, &unblock_, nullptr);
}

void WriteSignalsHeldBack::discard_raised() noexcept {
  const int error = errno;
  const timespec no_wait{};
  // Each call takes one pending signal of the set.
  for (std::size_t taken = 0; taken < kWriteSignals.size(); ++taken) {
    if (sigtimedwait(&raised_here_, nullptr, &no_wait) < 0) break;
  }
  errno = error;
}

ssize_t write_without_sigpipe(int fd, const char* data, std::size_t size, WriteSignals held) {
  WriteSignalsHeldBack scope(held);
  const ssize_t n = ::write(fd, data, size);
  const int error = errno;
  // A write that finds the reader gone raises SIGPIPE also when it answers the bytes it wrote
  // before; one past the file size limit raises SIGXFSZ as it answers EFBIG.
  if (n < 0 ? error == EPIPE || error == EFBIG : static_cast<std::size_t>(n) < size) {
    scope.discard_raised();
  }
  errno = error;
  return n;
}

}  // namespace korvel::host::internal
