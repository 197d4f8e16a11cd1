#include "korvel/host/text_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "korvel/host/errors.hpp"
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

}  // namespace korvel::host
