// `Process`: a child process started from an argv array (never through a shell), with its
// standard streams as non-blocking pipes on the event loop and its end observed through a pidfd.
//
//   using namespace korvel::infrastructure::process;
//   auto child = Process::spawn({"/usr/bin/env", "node", "server.js"},
//                               {.environment = {{{"PATH", "/usr/bin"}}},
//                                .working_directory = "/srv/tool"});
//   co_await child.stdin_pipe().write(request + "\n");
//   auto reply = co_await child.stdout_pipe().read_line();
//   int code = co_await child.stop(2000.0);  // SIGTERM, SIGKILL after two seconds
//
// No child outlives its use unattended: cancelling a task in `wait()`, or dropping the Process
// while the child runs, ends the child (SIGTERM, then SIGKILL after `grace_ms`) and the loop
// reaps it; the loop's shutdown kills and reaps whatever is left. No zombie stays behind.
//
// Loop-thread only. Waits on a child hold virtual time (see async::WatchOptions) except inside
// `stop`; tests of children run on real time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/async/event_loop.hpp"
#include "korvel/async/task.hpp"
#include "korvel/infrastructure/process/pipe.hpp"

namespace korvel::infrastructure::process {

namespace internal {
struct Child;
}

// What a standard stream of the child is connected to.
enum class Stdio : unsigned char {
  pipe,     // a pipe to this process (stdin_pipe(), stdout_pipe(), stderr_pipe())
  inherit,  // this process's own stream
  discard,  // /dev/null
};

// Which way a further pipe of the child carries data.
enum class ExtraPipe : unsigned char {
  to_child,    // the child reads it; this process writes through extra_writer()
  from_child,  // the child writes it; this process reads through extra_reader()
};

// A network of the child's own (see SpawnOptions::private_network).
struct PrivateNetwork {
  // Ports on 127.0.0.1 of that network this process listens on, through sockets made there.
  std::vector<std::uint16_t> listeners{};
  // How many further TCP sockets (IPv4, not yet connected) are made there, for this process to
  // connect to what the child listens on.
  std::size_t sockets = 0;
};

struct SpawnOptions {
  // The child's whole environment; absent: a copy of this process's environment. Values given
  // here are the only ones the child sees, so secrets of the host do not leak into tools.
  std::optional<std::map<std::string, std::string>> environment;
  // The folder the child starts in; empty: this process's current folder.
  std::string working_directory;
  Stdio stdin_mode = Stdio::pipe;
  Stdio stdout_mode = Stdio::pipe;
  Stdio stderr_mode = Stdio::pipe;
  // Pipes beyond the standard streams, open in the child as descriptors 3, 4, ... in this order
  // (for programs that take a channel on an inherited descriptor).
  std::vector<ExtraPipe> extra_pipes{};
  // The longest line read_line accepts from the child's stdout or stderr.
  std::size_t max_line_bytes = 8 * 1024 * 1024;
  // Time between SIGTERM and SIGKILL when the child is ended for a cancelled wait or a dropped
  // Process.
  double grace_ms = 2000.0;
  // Ends the child (SIGKILL) when this process ends in any way, a signal without a handler
  // included, for children that would otherwise run on unattended (a browser). The tie is made
  // before the program starts and is held by the thread that spawns it.
  bool end_with_parent = false;
  // Runs the child in a network of its own holding only a loopback interface, so nothing it
  // listens on can be reached from this machine's network, by other local users neither; its way
  // out is what this process serves on the listeners asked for. Taken with network_sockets().
  // Where the system refuses the user namespace this needs, spawn raises NoPrivateNetworkError.
  std::optional<PrivateNetwork> private_network{};
};

class Process {
 public:
  // Starts `argv[0]` (searched in this process's PATH when it has no "/") with arguments
  // `argv[1..]` exactly as given. Raises ValueError for an empty argv or an environment name that
  // is empty or holds "=", ProcessError when the child cannot be started (no such program,
  // folder, or permission), RuntimeError outside a running loop.
  static Process spawn(std::vector<std::string> argv, SpawnOptions options = {});

  Process(Process&&) noexcept;
  Process& operator=(Process&&) noexcept;
  // Ends the child when it still runs (see above).
  ~Process();

  int pid() const noexcept;
  PipeWriter& stdin_pipe() noexcept { return stdin_; }
  PipeReader& stdout_pipe() noexcept { return stdout_; }
  PipeReader& stderr_pipe() noexcept { return stderr_; }
  // This process's end of the extra pipe that is descriptor `child_fd` in the child. Raises
  // ValueError when the options asked for no such pipe in that direction.
  PipeWriter extra_writer(int child_fd) const;
  PipeReader extra_reader(int child_fd) const;

  // The sockets made in the child's own network: the listeners, then the unconnected sockets, in
  // the order asked for. The caller owns them from then on; a second call answers none.
  std::vector<int> network_sockets() noexcept;

  // How the child ended once it is known: its exit code, or minus the signal that ended it.
  std::optional<int> returncode() const noexcept;
  // Reaps the child when it has ended, without waiting, and returns returncode().
  std::optional<int> poll() noexcept;

  // Waits, without blocking the loop, for the child to end and returns returncode(). Cancelling
  // the waiting task ends the child (SIGTERM, SIGKILL after grace_ms) before CancelledError
  // leaves; a later wait() returns how it ended.
  async::Task<int> wait();

  // Sends `signal` to the child; nothing once the child has been reaped.
  void send_signal(int signal) noexcept;
  void terminate() noexcept;  // SIGTERM
  void kill() noexcept;       // SIGKILL

  // Sends SIGTERM, waits up to `grace_ms` for the child to end, then sends SIGKILL and waits for
  // that; returns returncode(). The grace period runs on loop time even while the child is
  // awaited.
  async::Task<int> stop(double grace_ms);

 private:
  struct Extra {
    int child_fd = -1;
    ExtraPipe direction = ExtraPipe::to_child;
    std::shared_ptr<internal::PipeState> state;
  };

  Process(std::shared_ptr<internal::Child> child, async::EventLoop& loop, PipeWriter input,
          PipeReader output, PipeReader errors, std::vector<Extra> extras) noexcept;
  const Extra& extra(int child_fd, ExtraPipe direction) const;
  void end_child() noexcept;
  void close_network_sockets() noexcept;

  std::shared_ptr<internal::Child> child_;
  async::EventLoop* loop_;
  PipeWriter stdin_;
  PipeReader stdout_;
  PipeReader stderr_;
  std::vector<Extra> extras_;
  std::vector<int> network_sockets_;
};

}  // namespace korvel::infrastructure::process
