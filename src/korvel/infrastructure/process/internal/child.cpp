#include "korvel/infrastructure/process/internal/child.hpp"

#include <sys/wait.h>
#include <unistd.h>
#include "korvel/infrastructure/process/internal/pidfd.hpp"

#include <cerrno>

namespace korvel::infrastructure::process::internal {

Child::~Child() { close(pidfd); }

bool Child::try_reap() noexcept {
  if (returncode) return true;
  siginfo_t info{};
  while (waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG) < 0) {
    if (errno != EINTR) {
      // ECHILD: reaped behind our back (the host set SIGCHLD to be ignored); how it ended is lost.
      returncode = -1;
      return true;
    }
  }
  if (info.si_pid == 0) return false;
  returncode = info.si_code == CLD_EXITED ? info.si_status : -info.si_status;
  return true;
}

void Child::signal(int signal) noexcept {
  if (!returncode) pidfd_send_signal(pidfd, signal, nullptr, 0);
}

}  // namespace korvel::infrastructure::process::internal
