#include "korvel/infrastructure/process/process.hpp"

#include <signal.h>
#include <unistd.h>

#include <string>
#include <utility>

#include <fmt/format.h>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/readiness.hpp"
#include "korvel/async/wait_for.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/infrastructure/process/internal/child.hpp"
#include "korvel/infrastructure/process/internal/pipe_state.hpp"
#include "korvel/infrastructure/process/internal/reaper.hpp"
#include "korvel/infrastructure/process/internal/spawn.hpp"

namespace korvel::infrastructure::process {

namespace {

std::shared_ptr<internal::PipeState> pipe_of(int fd, std::string name,
                                             const SpawnOptions& options) {
  if (fd < 0) return nullptr;
  return std::make_shared<internal::PipeState>(fd, name, options.max_line_bytes);
}

// Waits for `child` to end and reaps it.
async::Task<int> wait_for_end(std::shared_ptr<internal::Child> child, async::WatchOptions options) {
  while (!child->try_reap()) co_await async::wait_readable(child->pidfd, options);
  co_return *child->returncode;
}

async::Task<int> terminate_then_kill(std::shared_ptr<internal::Child> child, double grace_ms) {
  child->signal(SIGTERM);
  // Not holding virtual time: the grace period must be able to pass under a virtual clock too.
  try {
    co_return co_await async::wait_for(wait_for_end(child, {.holds_virtual_time = false}),
                                       grace_ms);
  } catch (const TimeoutError&) {
  }
  child->signal(SIGKILL);
  co_return co_await wait_for_end(child, {});
}

// Runs `waiting` (a wait for the child's end); a cancellation leaves the child to the loop's
// reaper to end.
async::Task<int> end_child_if_cancelled(async::Task<int> waiting,
                                        std::shared_ptr<internal::Child> child,
                                        async::EventLoop* loop) {
  try {
    co_return co_await std::move(waiting);
  } catch (const async::CancelledError&) {
    internal::end_child(child, loop);
    throw;
  }
}

internal::Child& require(const std::shared_ptr<internal::Child>& child) {
  if (!child) throw RuntimeError("this Process was moved from");
  return *child;
}

}  // namespace

Process Process::spawn(std::vector<std::string> argv, SpawnOptions options) {
  async::EventLoop& loop = async::current_loop();
  const internal::Spawned spawned = internal::spawn_child(argv, options);
  std::vector<Extra> extras;
  for (std::size_t i = 0; i < spawned.extra_fds.size(); ++i) {
    const int child_fd = static_cast<int>(3 + i);
    extras.push_back(
        {child_fd, options.extra_pipes[i],
         pipe_of(spawned.extra_fds[i], "descriptor " + std::to_string(child_fd), options)});
  }
  Process process(std::make_shared<internal::Child>(spawned.pid, spawned.pidfd, options.grace_ms),
                  loop, PipeWriter(pipe_of(spawned.stdin_fd, "stdin", options)),
                  PipeReader(pipe_of(spawned.stdout_fd, "stdout", options)),
                  PipeReader(pipe_of(spawned.stderr_fd, "stderr", options)), std::move(extras));
  process.network_sockets_ = spawned.network_sockets;
  return process;
}

std::vector<int> Process::network_sockets() noexcept { return std::exchange(network_sockets_, {}); }

void Process::close_network_sockets() noexcept {
  for (const int socket : std::exchange(network_sockets_, {})) ::close(socket);
}

Process::Process(std::shared_ptr<internal::Child> child, async::EventLoop& loop, PipeWriter input,
                 PipeReader output, PipeReader errors, std::vector<Extra> extras) noexcept
    : child_(std::move(child)),
      loop_(&loop),
      stdin_(std::move(input)),
      stdout_(std::move(output)),
      stderr_(std::move(errors)),
      extras_(std::move(extras)) {}

const Process::Extra& Process::extra(int child_fd, ExtraPipe direction) const {
  for (const Extra& pipe : extras_) {
    if (pipe.child_fd == child_fd && pipe.direction == direction) return pipe;
  }
  throw ValueError(fmt::format("the child has no extra pipe {} descriptor {}",
                               direction == ExtraPipe::to_child ? "to its" : "from its", child_fd));
}

PipeWriter Process::extra_writer(int child_fd) const {
  return PipeWriter(extra(child_fd, ExtraPipe::to_child).state);
}

PipeReader Process::extra_reader(int child_fd) const {
  return PipeReader(extra(child_fd, ExtraPipe::from_child).state);
}

Process::Process(Process&&) noexcept = default;

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    end_child();
    child_ = std::move(other.child_);
    loop_ = other.loop_;
    stdin_ = std::move(other.stdin_);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
    extras_ = std::move(other.extras_);
    close_network_sockets();
    network_sockets_ = std::exchange(other.network_sockets_, {});
  }
  return *this;
}

Process::~Process() {
  close_network_sockets();
  end_child();
}

void Process::end_child() noexcept {
  if (child_) internal::end_child(std::move(child_), loop_);
}

int Process::pid() const noexcept { return child_ ? child_->pid : -1; }

std::optional<int> Process::returncode() const noexcept {
  return child_ ? child_->returncode : std::nullopt;
}

std::optional<int> Process::poll() noexcept {
  if (child_) child_->try_reap();
  return returncode();
}

async::Task<int> Process::wait() {
  require(child_);
  return end_child_if_cancelled(wait_for_end(child_, {}), child_, loop_);
}

void Process::send_signal(int signal) noexcept {
  if (child_) child_->signal(signal);
}

void Process::terminate() noexcept { send_signal(SIGTERM); }

void Process::kill() noexcept { send_signal(SIGKILL); }

async::Task<int> Process::stop(double grace_ms) {
  require(child_);
  return end_child_if_cancelled(terminate_then_kill(child_, grace_ms), child_, loop_);
}

}  // namespace korvel::infrastructure::process
