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
#include "korvel/host/unicode.hpp"

namespace korvel::host {

namespace {

// The library's own error, so that a host's one handler for korvel::Exception also sees a
// folder or an unreadable file given where a file is read.
[[noreturn]] void cannot_read(const std::filesystem::path& path, const std::string& reason) {
  throw OSError(fmt::format("cannot read file {}: {}", path.string(), reason));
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
    if (error) throw std::filesystem::filesystem_error(what, path, error);
    if (!std::filesystem::is_symlink(status)) return target;
    if (links == kMostLinks) {
      throw std::filesystem::filesystem_error(
          what, path, std::make_error_code(std::errc::too_many_symbolic_link_levels));
    }
    const std::filesystem::path named = std::filesystem::read_symlink(target, error);
    if (error) throw std::filesystem::filesystem_error(what, path, error);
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
  const std::filesystem::path target = file_named_by(path, what);
  const auto fail = [&](int number) {
    throw std::filesystem::filesystem_error(what, path,
                                            std::error_code(number, std::generic_category()));
  };
  const std::filesystem::path beside = beside_of(target);
  const int fd = ::open(beside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) fail(errno);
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
    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0 && ::fchmod(fd, existing.st_mode & 07777) != 0) {
      fail(errno);
    }
    for (std::size_t written = 0; written < bytes.size();) {
      const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) fail(errno);
      written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) fail(errno);
  }
  if (::rename(beside.c_str(), target.c_str()) != 0) fail(errno);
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

}  // namespace korvel::host
