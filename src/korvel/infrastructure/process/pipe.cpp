#include "korvel/infrastructure/process/pipe.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/gather.hpp"
#include "korvel/async/lock.hpp"
#include "korvel/async/readiness.hpp"
#include "korvel/async/shield.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/internal/write_without_sigpipe.hpp"
#include "korvel/infrastructure/process/errors.hpp"
#include "korvel/infrastructure/process/internal/pipe_state.hpp"

namespace korvel::infrastructure::process {

namespace {

using host::internal::write_without_sigpipe;
using internal::PipeState;
using internal::PipeUse;

constexpr std::size_t kReadChunk = 65536;

PipeState& require(const std::shared_ptr<PipeState>& state) {
  if (!state) throw RuntimeError("this stream of the child is not a pipe (see SpawnOptions)");
  return *state;
}

[[noreturn]] void throw_pipe_error(const PipeState& pipe, const char* doing, int error) {
  throw ProcessError(
      fmt::format("{} the child's {} failed: {}", doing, pipe.name, std::strerror(error)));
}

// Makes room for one more read at buffer[tail..].
void make_room(PipeState& pipe) {
  if (pipe.head == pipe.tail) pipe.head = pipe.tail = 0;
  if (pipe.buffer.size() - pipe.tail >= kReadChunk) return;
  if (pipe.head > 0) {
    std::memmove(pipe.buffer.data(), pipe.buffer.data() + pipe.head, pipe.tail - pipe.head);
    pipe.tail -= pipe.head;
    pipe.head = 0;
  }
  if (pipe.buffer.size() - pipe.tail < kReadChunk) pipe.buffer.resize(pipe.tail + kReadChunk);
}

// Reads what the pipe has into its buffer, waiting until something (or end of file) arrives.
async::Task<void> fill(PipeState& pipe) {
  make_room(pipe);
  for (;;) {
    const ssize_t n =
        ::read(pipe.fd, pipe.buffer.data() + pipe.tail, pipe.buffer.size() - pipe.tail);
    if (n > 0) {
      pipe.tail += static_cast<std::size_t>(n);
      co_return;
    }
    if (n == 0) {
      pipe.end_of_file = true;
      co_return;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) throw_pipe_error(pipe, "reading", errno);
    co_await async::wait_readable(pipe.fd);
  }
}

[[noreturn]] void throw_line_too_long(const PipeState& pipe) {
  throw LineTooLongError(fmt::format(
      "a line on the child's {} is longer than {} bytes; raise SpawnOptions::max_line_bytes if "
      "such lines are expected",
      pipe.name, pipe.max_line_bytes));
}

async::Task<std::optional<std::string>> read_line_from(std::shared_ptr<PipeState> state) {
  PipeState& pipe = require(state);
  PipeUse use(pipe);
  std::size_t checked = 0;  // bytes after head known to hold no newline
  for (;;) {
    const char* start = pipe.buffer.data() + pipe.head;
    const std::size_t available = pipe.tail - pipe.head;
    const auto* newline =
        static_cast<const char*>(std::memchr(start + checked, '\n', available - checked));
    if (newline != nullptr) {
      const auto length = static_cast<std::size_t>(newline - start);
      pipe.head += length + 1;
      checked = 0;
      if (pipe.skipping_line) {
        pipe.skipping_line = false;
        continue;
      }
      if (length > pipe.max_line_bytes) throw_line_too_long(pipe);
      co_return std::string(start, length);
    }
    if (pipe.skipping_line) {
      pipe.head = pipe.tail;
      checked = 0;
    } else if (available > pipe.max_line_bytes) {
      // Dropped now rather than buffered on: the cap bounds the memory a child can make us hold.
      pipe.head = pipe.tail;
      pipe.skipping_line = true;
      throw_line_too_long(pipe);
    } else {
      checked = available;
    }
    if (pipe.end_of_file) {
      pipe.skipping_line = false;
      if (pipe.head == pipe.tail) co_return std::nullopt;
      std::string last(pipe.buffer.data() + pipe.head, pipe.tail - pipe.head);
      pipe.head = pipe.tail;
      co_return last;
    }
    co_await fill(pipe);
  }
}

async::Task<std::string> read_from(std::shared_ptr<PipeState> state, std::size_t max_bytes) {
  PipeState& pipe = require(state);
  PipeUse use(pipe);
  while (pipe.head == pipe.tail && !pipe.end_of_file) co_await fill(pipe);
  const std::size_t count = std::min(max_bytes, pipe.tail - pipe.head);
  std::string chunk(pipe.buffer.data() + pipe.head, count);
  pipe.head += count;
  co_return chunk;
}

async::Task<void> write_to(std::shared_ptr<PipeState> state, std::string data) {
  PipeState& pipe = require(state);
  PipeUse use(pipe);
  std::size_t written = 0;
  while (written < data.size()) {
    const ssize_t n = write_without_sigpipe(pipe.fd, data.data() + written, data.size() - written);
    if (n >= 0) {
      written += static_cast<std::size_t>(n);
    } else if (errno == EAGAIN) {
      co_await async::wait_writable(pipe.fd);
    } else if (errno == EPIPE) {
      throw ProcessError(fmt::format("the child has closed its {}", pipe.name));
    } else if (errno != EINTR) {
      throw_pipe_error(pipe, "writing to", errno);
    }
  }
}

// Writes what the pipe takes without waiting, from `written` on; answers the new count.
std::size_t write_at_once(PipeState& pipe, std::string_view data, std::size_t written) {
  while (written < data.size()) {
    const ssize_t n = write_without_sigpipe(pipe.fd, data.data() + written, data.size() - written);
    if (n >= 0) {
      written += static_cast<std::size_t>(n);
    } else if (errno == EAGAIN) {
      break;
    } else if (errno == EPIPE) {
      throw ProcessError(fmt::format("the child has closed its {}", pipe.name));
    } else if (errno != EINTR) {
      throw_pipe_error(pipe, "writing to", errno);
    }
  }
  return written;
}

// A whole write's turn, kept with the lock it was taken from: a write going out on a task of its
// own holds its turn, not its pipe, so the lock must live as long as the turn.
struct WholeTurn {
  std::shared_ptr<async::Lock> lock;
  async::LockGuard held;  // after `lock`, so it is released first
};

async::Task<WholeTurn> take_whole_turn(std::shared_ptr<async::Lock> lock) {
  async::LockGuard held = co_await lock->scoped();
  co_return WholeTurn{.lock = std::move(lock), .held = std::move(held)};
}

// Whether a whole write the pipe had no room for has begun going out, or its caller gave up first.
struct WholeStart {
  bool begun = false;
  bool abandoned = false;
};

// Waits until the pipe takes the first bytes of `data`; answers how many, or 0 when the caller
// gave up first (then nothing of it is written). A task of its own, so that a cancellation during
// the wait ends it and releases the pipe before the write's turn is released.
async::Task<std::size_t> begin_whole(std::shared_ptr<PipeState> state, std::string_view data,
                                     std::shared_ptr<WholeStart> start) {
  PipeState& pipe = *state;
  PipeUse use(pipe);
  for (;;) {
    co_await async::wait_writable(pipe.fd);
    // Woken by room in the pipe as the caller gave up: the cancellation may come only later.
    if (start->abandoned) co_return 0;
    if (const std::size_t written = write_at_once(pipe, data, 0); written > 0) {
      start->begun = true;
      co_return written;
    }
  }
}

// The rest of a whole write, holding the turn to its end; its failure is its value, so that one
// nobody waits for any more is no unobserved failure. The pipe holds this task, so the task holds
// the pipe only while it runs: one that never ran (a loop shut down first) or has ended keeps no
// descriptor alive.
async::Task<std::exception_ptr> finish_whole(std::weak_ptr<PipeState> pipe, WholeTurn turn,
                                             std::string data, std::size_t written,
                                             std::shared_ptr<WholeStart> start) {
  // Released when the write ends, not when the task's record goes.
  WholeTurn holding = std::move(turn);
  try {
    std::shared_ptr<PipeState> state = pipe.lock();
    if (!state) throw RuntimeError("the child's stdin is closed");
    if (written == 0) {
      written = co_await begin_whole(state, data, start);
      if (written == 0) co_return nullptr;
    }
    data.erase(0, written);
    co_await write_to(std::move(state), std::move(data));
  } catch (const std::exception&) {
    co_return std::current_exception();
  }
  co_return nullptr;
}

// A whole write's failure; CancelledError when the pipe was closed under it. The caller's own
// cancellation is not passed on: the write goes on.
async::Task<std::exception_ptr> outcome_of(async::TaskHandle<std::exception_ptr> write) {
  co_return co_await async::shield(std::move(write));
}

// Whether the outcome of a whole write is that the pipe was closed under it (its task cancelled).
bool closed_under(const async::Outcome<std::exception_ptr>& outcome) {
  return outcome.index() == 1;
}

[[noreturn]] void throw_closed_during_write() {
  throw RuntimeError("the child's stdin was closed during the write");
}

async::Task<void> close_now_of(std::shared_ptr<PipeState> state) {
  PipeState& pipe = require(state);
  // Whole writes whose turn comes while this one ends the write under way are not sent.
  struct Closing {
    PipeState& pipe;
    explicit Closing(PipeState& closed) : pipe(closed) { pipe.closing_whole_writes = true; }
    ~Closing() { pipe.closing_whole_writes = false; }
  } closing(pipe);
  while (pipe.whole_write && !pipe.whole_write->done()) {
    async::TaskHandle<std::exception_ptr> pending = *pipe.whole_write;
    pending.cancel();
    // Settled, not awaited: its cancellation is no failure of the close.
    co_await async::gather_settled(outcome_of(std::move(pending)));
  }
  pipe.whole_write.reset();
  if (pipe.busy) throw RuntimeError("the child's stdin cannot be closed while a write waits");
  pipe.close();
}

async::Task<void> write_whole_to(std::shared_ptr<PipeState> state, std::string data) {
  PipeState& pipe = require(state);
  const bool open_before_turn = pipe.fd >= 0;
  // A caller cancelled while it waits for its turn leaves the queue: its data is never sent.
  WholeTurn turn = co_await take_whole_turn(pipe.whole_turn);
  if (pipe.closing_whole_writes || (open_before_turn && pipe.fd < 0)) throw_closed_during_write();
  if (pipe.whole_write && pipe.whole_write->done()) pipe.whole_write.reset();
  std::size_t written = 0;
  {
    PipeUse use(pipe);
    written = write_at_once(pipe, data, 0);
  }
  if (written == data.size()) co_return;
  auto start = std::make_shared<WholeStart>(WholeStart{.begun = written > 0});
  auto rest = async::spawn(finish_whole(state, std::move(turn), std::move(data), written, start));
  pipe.whole_write = rest;
  try {
    auto outcomes = co_await async::gather_settled(outcome_of(rest));
    const auto& outcome = std::get<0>(outcomes);
    if (closed_under(outcome)) throw_closed_during_write();
    if (std::exception_ptr failure = std::get<0>(outcome)) std::rethrow_exception(failure);
  } catch (const async::CancelledError&) {
    // Given up before the pipe took a byte of it: the write is taken back, its turn passed on.
    if (!start->begun) {
      start->abandoned = true;
      rest.cancel();
    }
    throw;
  }
}

}  // namespace

PipeReader::PipeReader(std::shared_ptr<internal::PipeState> state) noexcept
    : state_(std::move(state)) {}

async::Task<std::optional<std::string>> PipeReader::read_line() { return read_line_from(state_); }

async::Task<std::string> PipeReader::read(std::size_t max_bytes) {
  return read_from(state_, max_bytes);
}

PipeWriter::PipeWriter(std::shared_ptr<internal::PipeState> state) noexcept
    : state_(std::move(state)) {}

async::Task<void> PipeWriter::write(std::string data) { return write_to(state_, std::move(data)); }

async::Task<void> PipeWriter::write_whole(std::string data) {
  return write_whole_to(state_, std::move(data));
}

async::Task<void> PipeWriter::close_now() { return close_now_of(state_); }

void PipeWriter::close() {
  PipeState& pipe = require(state_);
  if (pipe.busy) throw RuntimeError("the child's stdin cannot be closed while a write waits");
  pipe.close();
}

}  // namespace korvel::infrastructure::process
