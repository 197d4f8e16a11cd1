#include "korvel/logging/internal/write_failure.hpp"

#include <unistd.h>

#include "korvel/host/internal/write_without_sigpipe.hpp"

namespace korvel::logging::internal {

void WriteFailureNotice::failed(std::string_view reason) noexcept {
  if (failing_) return;
  failing_ = true;
  try {
    std::string notice = "korvel logging: writing to " + destination_ + " failed";
    if (!reason.empty()) notice.append(" (").append(reason).append(")");
    notice += "; log lines are lost until a write succeeds again\n";
    // Straight to the descriptor: std::cerr would keep a failed state of its own, and standard
    // error may be closed, a pipe nobody reads any more or a file at the size limit; none may
    // become a failure of the log call, let alone end the host.
    [[maybe_unused]] const ssize_t written =
        host::internal::write_without_sigpipe(STDERR_FILENO, notice.data(), notice.size(),
                                              host::internal::WriteSignals::sigpipe_and_file_size);
  } catch (...) {  // out of memory for the notice: the failure stays untold, the caller goes on
  }
}

}  // namespace korvel::logging::internal
