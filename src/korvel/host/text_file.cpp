#include "korvel/host/text_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "korvel/host/errors.hpp"
#include "korvel/host/ids.hpp"
#include "korvel/host/internal/read_descriptor.hpp"
#include "korvel/host/internal/write_without_sigpipe.hpp"
#include "korvel/host/path_status.hpp"
#include "korvel/host/unicode.hpp"

namespace korvel::host {

namespace {

// The library's own error, so that a host's one handler for korvel::Exception also sees a
// folder or an unreadable file given where a file is read.
[[noreturn]] void cannot_read(const std::filesystem::path& path, const std::string& reason) {
  raise_path_error("cannot read file", path, reason);
}

[[noreturn]] void cannot_write(const char* what, const std::filesystem::path& path, int number) {
  raise_path_error(what, path, std::error_code(number, std::generic_category()));
}

std::string system_reason(int error) { return std::generic_category().message(error); }

struct Descriptor {
  int fd;
  ~Descriptor() { ::close(fd); }
};

// The file `path` names once the symbolic links at it are followed; it need not exist yet (a
// link may name a file still to be made).
std::filesystem::path file_named_by(const std::filesystem::path& path, const char* what) {
  constexpr int kMostLinks = 40;
  std::filesystem::path target = path;
  for (int links = 0;; ++links) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::symlink_status(target, error);
    if (status.type() == std::filesystem::file_type::not_found) return target;
    if (error) raise_path_error(what, path, error);
    if (!std::filesystem::is_symlink(status)) return target;
    if (links == kMostLinks) cannot_write(what, path, ELOOP);
    const std::filesystem::path named = std::filesystem::read_symlink(target, error);
    if (error) raise_path_error(what, path, error);
    target = target.parent_path() / named;
  }
}

// A new name in the folder of `target` for the bytes that will replace it: its own name, cut short
// enough that the mark added still makes a name the folder takes, and a random mark.
std::filesystem::path beside_of(const std::filesystem::path& target) {
  const std::string mark = ".tmp-" + uuid4_hex();
  std::string name = target.filename().string();
  name.resize(std::min<std::size_t>(name.size(), NAME_MAX - mark.size()));
  return target.parent_path() / (name + mark);
}

bool same_node(const struct stat& a, const struct stat& b) noexcept {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void write_all(int fd, std::string_view bytes, const std::filesystem::path& path,
               const char* what) {
  for (std::size_t written = 0; written < bytes.size();) {
    const ssize_t n =
        internal::write_without_sigpipe(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) cannot_write(what, path, errno);
    written += static_cast<std::size_t>(n);
  }
}

// Gives the new file `fd` the owner, group and permission bits of `existing`, the file it
// replaces. A saver that may not give a file away keeps the group alone where it may (a group of
// its own), else the file stays its own. The bits come last: a change of owner clears the
// set-user-id and set-group-id bits.
void take_over(int fd, const struct stat& existing, const std::filesystem::path& path,
               const char* what) {
  if (::fchown(fd, existing.st_uid, existing.st_gid) != 0) {
    static_cast<void>(::fchown(fd, static_cast<uid_t>(-1), existing.st_gid));
  }
  if (::fchmod(fd, existing.st_mode & 07777) != 0) cannot_write(what, path, errno);
}

// Writes `bytes` to a new file beside `target`, flushes it and renames it over `target`.
// `existing` is the regular file there now, or null when there is none yet.
void replace_beside(const std::filesystem::path& path, const std::filesystem::path& target,
                    const struct stat* existing, std::string_view bytes, const char* what) {
  const std::filesystem::path beside = beside_of(target);
  const int fd = ::open(beside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) cannot_write(what, path, errno);
  bool renamed = false;
  struct Cleanup {
    const std::filesystem::path& beside;
    const bool& renamed;
    ~Cleanup() {
      if (!renamed) ::unlink(beside.c_str());
    }
  } cleanup{beside, renamed};
  {
    const Descriptor open_file{fd};
    if (existing != nullptr) take_over(fd, *existing, path, what);
    write_all(fd, bytes, path, what);
    if (::fsync(fd) != 0) cannot_write(what, path, errno);
  }
  if (::rename(beside.c_str(), target.c_str()) != 0) cannot_write(what, path, errno);
  renamed = true;
  // The rename itself lasts a crash only once the folder is flushed too.
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  const int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd >= 0) {
    const Descriptor open_folder{folder_fd};
    ::fsync(folder_fd);
  }
}

// Writes `bytes` into what `path` opens, when that is still `expected`: a FIFO, a device, the pipe
// or terminal behind /dev/stdout, or a regular file no folder names any more (a deleted file
// behind a /proc link), which is emptied first. False, with nothing written, when `path` opens
// another node by now.
bool write_into(const std::filesystem::path& path, const struct stat& expected,
                std::string_view bytes, const char* what) {
  // Without waiting, so that a FIFO nobody reads is refused at once instead of holding the caller.
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0 && errno == ENXIO && S_ISFIFO(expected.st_mode)) {
    raise_path_error(what, path, "a pipe with no reader");
  }
  if (fd < 0) cannot_write(what, path, errno);
  const Descriptor open_file{fd};
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) cannot_write(what, path, errno);
  if (!same_node(opened, expected)) return false;
  // From here the writes wait for a slow reader, as any writer's do.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) cannot_write(what, path, errno);
  if (S_ISREG(opened.st_mode) && ::ftruncate(fd, 0) != 0) cannot_write(what, path, errno);
  write_all(fd, bytes, path, what);
  return true;
}

}  // namespace

std::string read_file_bytes(const std::filesystem::path& path, std::size_t max_bytes) {
  // Non-blocking, so that opening a FIFO returns at once; the descriptor itself is then checked,
  // so the file cannot be swapped between the check and the read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) cannot_read(path, system_reason(errno));
  const Descriptor open_file{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) cannot_read(path, system_reason(errno));
  if (S_ISDIR(info.st_mode)) cannot_read(path, system_reason(EISDIR));
  if (!S_ISREG(info.st_mode)) cannot_read(path, "not a regular file");
  const auto too_large = [&] {
    return ValueError(fmt::format("file {} holds more than {} bytes", path.string(), max_bytes));
  };
  if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) throw too_large();
  std::optional<std::string> bytes;
  try {
    bytes = internal::read_descriptor(fd, max_bytes, static_cast<std::size_t>(info.st_size));
  } catch (const std::system_error& failure) {
    cannot_read(path, failure.code().message());
  }
  if (!bytes) throw too_large();
  return std::move(*bytes);
}

std::string read_utf8_file(const std::filesystem::path& path, std::size_t max_bytes) {
  std::string text = read_file_bytes(path, max_bytes);
  unicode::check_utf8(text);
  return text;
}

void replace_file(const std::filesystem::path& path, std::string_view bytes, const char* what) {
  // A node swapped for another between the look and the write is looked at again.
  constexpr int kMostLooks = 8;
  for (int look = 0; look < kMostLooks; ++look) {
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0) {
      if (errno != ENOENT) cannot_write(what, path, errno);
      replace_beside(path, file_named_by(path, what), nullptr, bytes, what);
      return;
    }
    if (S_ISDIR(named.st_mode)) cannot_write(what, path, EISDIR);
    if (S_ISREG(named.st_mode)) {
      const std::filesystem::path target = file_named_by(path, what);
      struct stat entry {};
      if (::lstat(target.c_str(), &entry) == 0 && same_node(entry, named)) {
        replace_beside(path, target, &entry, bytes, what);
        return;
      }
    }
    if (write_into(path, named, bytes, what)) return;
  }
  raise_path_error(what, path, "it was replaced by another file at every try");
}

}  // namespace korvel::host
