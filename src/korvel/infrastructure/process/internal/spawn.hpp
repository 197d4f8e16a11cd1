// Starting a child the way posix_spawn does (nothing of this process copied): argv and
// environment as given, pipes for the streams that ask for one, and a pidfd to observe its end.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace korvel::infrastructure::process {
struct SpawnOptions;
}

namespace korvel::infrastructure::process::internal {

struct Spawned {
  pid_t pid = 0;
  int pidfd = -1;
  // The parent's non-blocking ends of the pipes; -1 for a stream that is not a pipe.
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
  // The parent's non-blocking ends of the extra pipes, in the order of SpawnOptions::extra_pipes.
  std::vector<int> extra_fds;
  // The sockets made in the child's own network, when it asked for one.
  std::vector<int> network_sockets;
};

// Raises ValueError for a malformed argv or environment, ProcessError when the child cannot be
// started. Nothing is left open or running when it raises.
Spawned spawn_child(const std::vector<std::string>& argv, const SpawnOptions& options);

}  // namespace korvel::infrastructure::process::internal
