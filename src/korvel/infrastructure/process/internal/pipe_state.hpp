// One parent-side end of a child's pipe: the descriptor, what was read but not yet handed out,
// and the guard that keeps two tasks from using it at once.
#pragma once

#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "korvel/async/handle.hpp"
#include "korvel/async/lock.hpp"

namespace korvel::infrastructure::process::internal {

struct PipeState {
  PipeState(int pipe_fd, std::string pipe_name, std::size_t line_cap) noexcept
      : fd(pipe_fd), name(std::move(pipe_name)), max_line_bytes(line_cap) {}
  ~PipeState();
  PipeState(const PipeState&) = delete;
  PipeState& operator=(const PipeState&) = delete;

  // Closes the descriptor (the child sees end of file on its stdin).
  void close() noexcept;
  // Raises RuntimeError when another task is using the pipe, or it is closed.
  void begin_use();

  int fd;
  std::string name;  // "stdin", "stdout" or "stderr", for error texts
  std::size_t max_line_bytes;
  std::string buffer;  // bytes read but not handed out yet are buffer[head, tail)
  std::size_t head = 0;
  std::size_t tail = 0;
  bool end_of_file = false;
  bool skipping_line = false;  // dropping the rest of a line that was too long
  bool busy = false;
  // Whole writes take turns: one holds the turn from its first byte to its last, and a later one
  // waits in its caller's task, so a caller that gives up while waiting leaves nothing behind.
  // Apart from the pipe, so a write going out on a task of its own can hold the turn without
  // holding the pipe.
  std::shared_ptr<async::Lock> whole_turn = std::make_shared<async::Lock>();
  // The whole write still going out on a task of its own (its failure, or null); it holds the
  // turn.
  std::optional<async::TaskHandle<std::exception_ptr>> whole_write{};
  // close_now is ending the whole writes: one whose turn comes now is not sent.
  bool closing_whole_writes = false;
};

// Marks a pipe as in use for the scope's lifetime.
class PipeUse {
 public:
  explicit PipeUse(PipeState& pipe) : pipe_(pipe) { pipe_.begin_use(); }
  ~PipeUse() { pipe_.busy = false; }
  PipeUse(const PipeUse&) = delete;
  PipeUse& operator=(const PipeUse&) = delete;

 private:
  PipeState& pipe_;
};

}  // namespace korvel::infrastructure::process::internal
