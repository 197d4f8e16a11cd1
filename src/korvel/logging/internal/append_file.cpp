#include "korvel/logging/internal/append_file.hpp"

#include <fcntl.h>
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
}

AppendFile::~AppendFile() {
  if (fd_ >= 0) ::close(fd_);
}

int AppendFile::append_line(std::string_view line) {
  if (failed_) {
    // When the path cannot be opened now, the old descriptor is tried once more. A FIFO whose
    // reader left is not waited for: that would hold every logging thread until one came.
    if (const int fresh = open_for_append(path_, ReaderWait::refuse); fresh >= 0) {
      ::close(fd_);
      fd_ = fresh;
    }
  }
  buffer_.clear();
  if (torn_) buffer_ += '\n';
  buffer_.append(line);
  buffer_ += '\n';
  std::size_t written = 0;
  int error = 0;
  while (written < buffer_.size()) {
    const ssize_t n = host::internal::write_without_sigpipe(fd_, buffer_.data() + written,
                                                            buffer_.size() - written);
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
  failed_ = error != 0;
  return error;
}

}  // namespace korvel::logging::internal
