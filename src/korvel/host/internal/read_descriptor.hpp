// Reading an open file descriptor to its end within a byte cap, shared by the readers of outside
// files. Not part of the interface.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace korvel::host::internal {

// The bytes read from `fd` up to its end; none as soon as more than `max_bytes` have come, so
// an endless source costs one byte past the cap at most. `expected` (the size the file reported)
// sizes the buffer once for a file that does not grow. Raises std::system_error (the errno) for
// a failed read.
std::optional<std::string> read_descriptor(int fd, std::size_t max_bytes, std::size_t expected);

}  // namespace korvel::host::internal
