// The record of one started child: its pid, its pidfd and, once reaped, how it ended. Shared by
// the Process handle, the tasks waiting for it, and the loop's reaper.
#pragma once

#include <sys/types.h>

#include <optional>

namespace korvel::infrastructure::process::internal {

struct Child {
  Child(pid_t child_pid, int child_pidfd, double grace) noexcept
      : pid(child_pid), pidfd(child_pidfd), grace_ms(grace) {}
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Reaps the child if it has ended (never blocks); true once it is reaped.
  bool try_reap() noexcept;
  // Sends `signal` unless the child is already reaped (its pid may then belong to another
  // process; the pidfd never does).
  void signal(int signal) noexcept;

  pid_t pid;
  int pidfd;
  double grace_ms;                // between SIGTERM and SIGKILL when the child is ended for us
  std::optional<int> returncode;  // exit code, or minus the signal that ended it
  bool handed_to_reaper = false;
};

}  // namespace korvel::infrastructure::process::internal
