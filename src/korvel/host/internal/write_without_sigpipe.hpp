// One write(2) that cannot end the process, shared by the writers into pipes. Not part of the
// interface.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace korvel::host::internal {

// write(2) of up to `size` bytes of `data` to `fd`, with its result and errno. A pipe whose reader
// has gone answers EPIPE (or, in the middle of a write, the bytes it took): the SIGPIPE that write
// raises, which would end the whole host unless it ignores the signal, is blocked for this thread
// around the call and taken back, so nothing else changes.
ssize_t write_without_sigpipe(int fd, const char* data, std::size_t size);

}  // namespace korvel::host::internal
