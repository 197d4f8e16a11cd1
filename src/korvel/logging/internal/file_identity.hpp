// Telling whether a descriptor number still names the file it named. Not part of the interface.
#pragma once

#include <sys/types.h>

#include <optional>

namespace korvel::logging::internal {

// The file a descriptor names: its device and inode.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The file `fd` names now; none when the number names nothing (closed, or never opened). A number
// that was closed and handed to another file answers that file, so a writer compares this with
// what it recorded before it writes to a number it does not hold alone.
std::optional<FileIdentity> file_identity_of(int fd) noexcept;

}  // namespace korvel::logging::internal
