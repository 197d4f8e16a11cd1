// Writes that cannot end the process, shared by the writers into pipes and log files. Not part of
// the interface.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#include <exception>

namespace korvel::host::internal {

// The signals a write may raise that end a host leaving them at their default action: SIGPIPE
// (a pipe or socket whose reader has gone) and, with `file_size`, SIGXFSZ too (a regular file
// reaching the process's file size limit, RLIMIT_FSIZE).
enum class WriteSignals { sigpipe, sigpipe_and_file_size };

// While it lives, the held signals that a write of this thread raises (written through any
// layer: a descriptor, stdio, a stream) are held back instead of ending the whole host. The write
// answers EPIPE or EFBIG (or a short count, or a failed stream) as it would with the signals
// ignored. The scope's end gives the thread its signal mask back, so nothing else changes; one
// left by an exception (a stream that throws when a write fails) first drops the signals raised
// in it.
class WriteSignalsHeldBack {
 public:
  explicit WriteSignalsHeldBack(WriteSignals held = WriteSignals::sigpipe) noexcept;
  ~WriteSignalsHeldBack();
  WriteSignalsHeldBack(const WriteSignalsHeldBack&) = delete;
  WriteSignalsHeldBack& operator=(const WriteSignalsHeldBack&) = delete;

  // Call after a write in the scope failed or came short: drops the held signals it raised. One
  // that was pending before the scope began belongs to someone else and stays.
  void discard_raised() noexcept;

 private:
  sigset_t held_{};         // the signals held back
  sigset_t unblock_{};      // those the thread did not block before the scope
  sigset_t raised_here_{};  // those that were not pending before the scope
  int exceptions_in_flight_ = std::uncaught_exceptions();
};

// write(2) of up to `size` bytes of `data` to `fd`, with its result and errno, in a
// `WriteSignalsHeldBack` scope holding `held`: a pipe whose reader has gone answers EPIPE, a file
// at the size limit EFBIG (or, in the middle of a write, the bytes it took), and raises nothing.
ssize_t write_without_sigpipe(int fd, const char* data, std::size_t size,
                              WriteSignals held = WriteSignals::sigpipe);

}  // namespace korvel::host::internal
