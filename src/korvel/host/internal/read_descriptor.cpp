#include "korvel/host/internal/read_descriptor.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace korvel::host::internal {

std::optional<std::string> read_descriptor(int fd, std::size_t max_bytes, std::size_t expected) {
  // One byte past the cap is enough to know the source is too large, whatever it holds.
  const std::size_t limit = std::min(max_bytes, std::string::npos - 1) + 1;
  std::string bytes;
  bytes.resize(std::min(expected, max_bytes) + 1);
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      if (filled >= limit) return std::nullopt;
      bytes.resize(std::min(limit, bytes.size() + std::max<std::size_t>(bytes.size(), 65536)));
    }
    const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category());
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return bytes;
}

}  // namespace korvel::host::internal
