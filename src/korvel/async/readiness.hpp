// `wait_readable(fd)` / `wait_writable(fd)`: suspend the current task until a file descriptor is
// ready, the building block of non-blocking pipes and sockets on the loop.
//
//   for (;;) {
//     ssize_t n = read(fd, buffer, sizeof buffer);   // fd is O_NONBLOCK
//     if (n >= 0) break;
//     if (errno != EAGAIN) throw std::system_error(errno, std::generic_category());
//     co_await korvel::async::wait_readable(fd);
//   }
//
// The wait uses the loop's reader (writer) slot of `fd` while it is armed: it replaces a callback
// set there with add_reader (add_writer), and leaves the slot empty when it ends, however it ends.
#pragma once

#include "korvel/async/event_loop.hpp"
#include "korvel/async/task.hpp"

namespace korvel::async {

// Returns once `fd` is readable (or hung up, or in error). Raises CancelledError when cancelled
// meanwhile, ValueError for a descriptor the loop cannot watch. By default the armed wait holds
// virtual time (see WatchOptions).
Task<void> wait_readable(int fd, WatchOptions options = {});

// As wait_readable, for writability.
Task<void> wait_writable(int fd, WatchOptions options = {});

}  // namespace korvel::async
