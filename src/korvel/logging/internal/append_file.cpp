#include "korvel/logging/internal/append_file.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "korvel/host/internal/write_without_sigpipe.hpp"
#include "korvel/host/path_status.hpp"

namespace korvel::logging::internal {

namespace {

// A line buffer grown past this by one long record is let go after it, not kept for the process.
constexpr std::size_t kKeptBufferBytes = 64 * 1024;

// Whether opening a FIFO with no reader waits for one to come or fails at once (ENXIO).
enum class ReaderWait { wait, refuse };

int open_for_append(const std::filesystem::path& path, ReaderWait reader) {
  const int no_wait = reader == ReaderWait::refuse ? O_NONBLOCK : 0;
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | no_wait, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fd;
  if (no_wait != 0) {
    // Only the open is spared the wait: a write still waits for a slow reader, or lines are lost.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
      const int error = errno;
      ::close(fd);
      errno = error;
      return -1;
    }
  }
  if (fd > STDERR_FILENO) return fd;
  // A host that closed standard error would hand the log its number: what goes to standard error
  // (the failure notice among it) would land in the log, or, once a reopen let the number go, in
  // whatever the process opens next.
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  const int error = errno;
  ::close(fd);
  errno = error;
  return moved;
}

// Whether a write to `fd` can raise a signal that ends a host leaving it at its default action:
// SIGPIPE once a FIFO's or socket's reader leaves, SIGXFSZ once a regular file reaches the
// process's file size limit. The limit is read here, at each open; a device, or a regular file
// while no limit is set, never raises either, and its writes are spared the signal-mask calls.
bool write_may_signal(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return false;
  if (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode)) return true;
  if (!S_ISREG(status.st_mode)) return false;
  rlimit limit{};
  return ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

// `path` made absolute, so a later change of the working folder moves nothing.
std::filesystem::path absolute_log_path(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) host::raise_path_error("cannot open log file", path, error);
  return absolute;
}

}  // namespace

AppendFile::AppendFile(const std::filesystem::path& path)
    : path_(absolute_log_path(path)), fd_(open_for_append(path_, ReaderWait::wait)) {
  if (fd_ < 0) {
    host::raise_path_error("cannot open log file", path,
                           std::error_code(errno, std::generic_category()));
  }
  named_ = file_identity_of(fd_);
  signals_ = write_may_signal(fd_);
}

AppendFile::~AppendFile() { let_go(); }

bool AppendFile::holds_descriptor() const noexcept {
  return fd_ >= 0 && named_ && file_identity_of(fd_) == named_;
}

void AppendFile::let_go() noexcept {
  if (holds_descriptor()) ::close(fd_);
  fd_ = -1;
}

int AppendFile::reopen() noexcept {
  // Asked before the open, which could be given the same number once it is free.
  if (!holds_descriptor()) fd_ = -1;
  // A FIFO whose reader left is not waited for: that would hold every logging thread until one
  // came.
  const int fresh = open_for_append(path_, ReaderWait::refuse);
  if (fresh < 0) return fd_ >= 0 ? 0 : errno;  // the old descriptor, when still ours, is tried
  let_go();
  fd_ = fresh;
  named_ = file_identity_of(fd_);
  signals_ = write_may_signal(fd_);
  return 0;
}

int AppendFile::append_line(std::string_view line) {
  if (failed_) {
    if (const int error = reopen()) return error;
  }
  buffer_.clear();
  if (torn_) buffer_ += '\n';
  buffer_.append(line);
  buffer_ += '\n';
  std::size_t written = 0;
  int error = 0;
  while (written < buffer_.size()) {
    const char* rest = buffer_.data() + written;
    const std::size_t left = buffer_.size() - written;
    const ssize_t n =
        signals_ ? host::internal::write_without_sigpipe(
                       fd_, rest, left, host::internal::WriteSignals::sigpipe_and_file_size)
                 : ::write(fd_, rest, left);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      error = n < 0 ? errno : EIO;  // a write that takes nothing has no reason of its own
      break;
    }
  }
  if (written > 0) torn_ = buffer_[written - 1] != '\n';
  if (buffer_.capacity() > kKeptBufferBytes) std::string().swap(buffer_);
  // The number no longer names an open file: someone closed it, and whatever they open next may
  // take it. It is never written or closed again.
  if (error == EBADF) fd_ = -1;
  failed_ = error != 0;
  return error;
}

}  // namespace korvel::logging::internal
