#include "korvel/logging/internal/file_identity.hpp"

#include <sys/stat.h>

namespace korvel::logging::internal {

std::optional<FileIdentity> file_identity_of(int fd) noexcept {
  struct stat status {};
  if (fd < 0 || ::fstat(fd, &status) != 0) return std::nullopt;
  return FileIdentity{.device = status.st_dev, .inode = status.st_ino};
}

}  // namespace korvel::logging::internal
