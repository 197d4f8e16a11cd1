// `PipeReader` and `PipeWriter`: the parent's ends of a child's standard streams, non-blocking on
// the event loop (a read or write that would block suspends the task, never the loop thread).
//
//   auto child = Process::spawn({"/bin/cat"});
//   co_await child.stdin_pipe().write("hello\n");   // waits while the pipe is full
//   child.stdin_pipe().close();                    // the child sees end of file
//   while (auto line = co_await child.stdout_pipe().read_line()) use(*line);
//
// Handles are cheap to copy and share one pipe; one task at a time may use a pipe (a second one
// gets RuntimeError). Loop-thread only. A pending read or write keeps its pipe open.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "korvel/async/task.hpp"

namespace korvel::infrastructure::process {

namespace internal {
struct PipeState;
}

class PipeReader {
 public:
  // A reader of a stream that is not a pipe: every read raises RuntimeError.
  PipeReader() = default;
  explicit PipeReader(std::shared_ptr<internal::PipeState> state) noexcept;

  // The next line without its "\n", or nullopt at end of file (a last line without "\n" is still
  // returned). A line longer than the pipe's line cap raises LineTooLongError; the rest of that
  // line is skipped, and the next call returns the line after it. ProcessError when reading fails.
  async::Task<std::optional<std::string>> read_line();

  // What has arrived, up to `max_bytes`, waiting until at least one byte is there; "" at end of
  // file.
  async::Task<std::string> read(std::size_t max_bytes = 65536);

 private:
  std::shared_ptr<internal::PipeState> state_;
};

class PipeWriter {
 public:
  // A writer of a stream that is not a pipe: every write raises RuntimeError.
  PipeWriter() = default;
  explicit PipeWriter(std::shared_ptr<internal::PipeState> state) noexcept;

  // Returns once all of `data` is in the pipe, waiting whenever it is full (the child reads too
  // slowly). ProcessError when the child has closed its end; RuntimeError after close().
  async::Task<void> write(std::string data);

  // Like `write`, but once its first byte is in the pipe the data goes out whole even when the
  // caller stops waiting (a time-out cancels it), so a child reading messages never gets part of
  // one glued to the next: what the pipe does not take at once is written on by a task of its
  // own. Whole writes go one at a time, in the order called; a later one waits for its turn in
  // its caller's task, and a caller that stops waiting before its turn came, or before the pipe
  // had room for its first byte, sends nothing. A caller that stopped waiting never hears how its
  // write ended. Data the pipe takes at once
  // costs no task. RuntimeError when `close_now` ends the write or the wait for its turn.
  async::Task<void> write_whole(std::string data);

  // Closes the pipe even while a whole write still goes out on its own task: that write is
  // cancelled, what it had not written is lost, and its end is awaited first; whole writes waiting
  // for their turn are not sent.
  // For a child being ended, which may read no more while another process keeps the pipe's other
  // end. RuntimeError while a `write` waits.
  async::Task<void> close_now();

  // Closes the pipe: the child reads end of file. Harmless when already closed; RuntimeError while
  // a write is waiting.
  void close();

 private:
  std::shared_ptr<internal::PipeState> state_;
};

}  // namespace korvel::infrastructure::process
