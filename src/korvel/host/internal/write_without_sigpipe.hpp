// Writes that cannot end the process, shared by the writers into pipes. Not part of the
// interface.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <exception>

namespace korvel::host::internal {

// While it lives, the SIGPIPE that a write of this thread raises (a pipe or FIFO whose reader has
// gone, written through any layer: a descriptor, stdio, a stream) is held back instead of ending
// the whole host, which would die of it unless it ignores the signal. The write answers EPIPE (or
// a short count, or a failed stream) as it would with the signal ignored. The scope's end gives
// the thread its signal mask back, so nothing else changes; one left by an exception (a stream
// that throws when a write fails) first drops the SIGPIPE raised in it.
class SigpipeHeldBack {
 public:
  SigpipeHeldBack() noexcept;
  ~SigpipeHeldBack();
  SigpipeHeldBack(const SigpipeHeldBack&) = delete;
  SigpipeHeldBack& operator=(const SigpipeHeldBack&) = delete;

  // Call after a write in the scope failed or came short: drops the SIGPIPE it raised. One that
  // was pending before the scope began belongs to someone else and stays.
  void discard_raised() noexcept;

 private:
  bool was_blocked_ = false;  // the thread blocked SIGPIPE before the scope
  bool was_pending_ = false;
  int exceptions_in_flight_ = std::uncaught_exceptions();
};

// write(2) of up to `size` bytes of `data` to `fd`, with its result and errno, in a
// `SigpipeHeldBack` scope: a pipe whose reader has gone answers EPIPE (or, in the middle of a
// write, the bytes it took) and raises nothing.
ssize_t write_without_sigpipe(int fd, const char* data, std::size_t size);

}  // namespace korvel::host::internal
