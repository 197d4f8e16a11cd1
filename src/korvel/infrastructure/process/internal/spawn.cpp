#include "korvel/infrastructure/process/internal/spawn.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sanitizer/asan_interface.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "korvel/infrastructure/process/internal/pidfd.hpp"
#include "korvel/infrastructure/process/internal/private_network.hpp"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "korvel/host/errors.hpp"
#include "korvel/infrastructure/process/errors.hpp"
#include "korvel/infrastructure/process/process.hpp"

extern char** environ;

namespace korvel::infrastructure::process::internal {

namespace {

// A descriptor closed when it goes, unless released.
class OwnedFd {
 public:
  OwnedFd() noexcept = default;
  explicit OwnedFd(int fd) noexcept : fd_(fd) {}
  OwnedFd(OwnedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~OwnedFd() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const noexcept { return fd_; }
  int release() noexcept { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// What the child does to its descriptors before the program starts, in order: open /dev/null
// on `target`, or copy `from` onto it.
struct DescriptorStep {
  int target = -1;
  int from = -1;  // -1: /dev/null
  int open_flags = 0;
};

struct LaunchPlan {
  std::vector<DescriptorStep> steps;
  int first_free_fd = 0;  // every descriptor from here on is closed
  std::optional<NetworkPlan> network;
};

// posix_spawn's attribute and file-action objects for a plan, destroyed when they go.
class SpawnPlan {
 public:
  SpawnPlan(const LaunchPlan& launch, const SpawnOptions& options) {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    for (const DescriptorStep& step : launch.steps) {
      if (step.from < 0) {
        posix_spawn_file_actions_addopen(&actions, step.target, "/dev/null", step.open_flags, 0);
      } else {
        posix_spawn_file_actions_adddup2(&actions, step.from, step.target);
      }
    }
    posix_spawn_file_actions_addclosefrom_np(&actions, launch.first_free_fd);
    if (!options.working_directory.empty()) {
      posix_spawn_file_actions_addchdir_np(&actions, options.working_directory.c_str());
    }
    // The child starts with no blocked signals, and with SIGPIPE and SIGXFSZ at their defaults
    // even when this process ignores them, as programs expect.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnPlan() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnPlan(const SpawnPlan&) = delete;
  SpawnPlan& operator=(const SpawnPlan&) = delete;

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
};

struct StreamPlan {
  int target;  // the child's descriptor
  Stdio mode;
  bool child_reads;
  OwnedFd parent_end{};
  OwnedFd child_end{};
};

[[noreturn]] void throw_spawn_error(const std::vector<std::string>& argv,
                                    const SpawnOptions& options, int error, bool network_not_made) {
  // Only the program is named: arguments may carry secrets.
  std::string where;
  if (!options.working_directory.empty()) {
    where = fmt::format(" in folder '{}'", options.working_directory);
  }
  if (options.private_network) {
    where += " in a network of its own (this needs user namespaces, which the system may forbid)";
  }
  std::string message =
      fmt::format("cannot start '{}'{}: {}", argv.front(), where, std::strerror(error));
  if (network_not_made) throw NoPrivateNetworkError(std::move(message));
  throw ProcessError(std::move(message));
}

std::vector<std::string> environment_entries(const std::map<std::string, std::string>& variables) {
  std::vector<std::string> entries;
  entries.reserve(variables.size());
  for (const auto& [name, value] : variables) {
    if (name.empty() || name.find('=') != std::string::npos ||
        name.find('\0') != std::string::npos || value.find('\0') != std::string::npos) {
      throw ValueError(fmt::format(
          "environment variable name '{}' is not usable: it must be non-empty, without '=' or NUL",
          name));
    }
    entries.push_back(name + "=" + value);
  }
  return entries;
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Opens the pipe of a piped stream and tells the plan where its child end goes. The child end is
// numbered above every target first, so no dup2 onto a target can close another stream's end.
void plan_stream(StreamPlan& stream, LaunchPlan& plan) {
  const int first_free_fd = plan.first_free_fd;
  if (stream.mode == Stdio::inherit) return;
  if (stream.mode == Stdio::discard) {
    plan.steps.push_back({.target = stream.target,
                          .from = -1,
                          .open_flags = stream.target == 0 ? O_RDONLY : O_WRONLY});
    return;
  }
  std::array<int, 2> ends{};
  if (pipe2(ends.data(), O_CLOEXEC) < 0) {
    throw ProcessError(fmt::format("cannot create a pipe for a child: {}", std::strerror(errno)));
  }
  stream.child_end = OwnedFd(ends[stream.child_reads ? 0 : 1]);
  stream.parent_end = OwnedFd(ends[stream.child_reads ? 1 : 0]);
  if (stream.child_end.get() < first_free_fd) {
    const int moved = fcntl(stream.child_end.get(), F_DUPFD_CLOEXEC, first_free_fd);
    if (moved < 0) {
      throw ProcessError(fmt::format("cannot number a pipe for a child: {}", std::strerror(errno)));
    }
    stream.child_end = OwnedFd(moved);
  }
  fcntl(stream.parent_end.get(), F_SETFL, fcntl(stream.parent_end.get(), F_GETFL) | O_NONBLOCK);
  plan.steps.push_back({.target = stream.target, .from = stream.child_end.get()});
}

// What a child started in this process's memory needs, and where it leaves why it failed: the
// parent sleeps until the child has started its program or ended, so both read the same memory.
struct SharedStart {
  const LaunchPlan* plan;
  const SpawnOptions* options;
  pid_t parent;
  char* const* argv;
  char* const* envp;
  int error = 0;                  // set by the child when the program did not start
  bool network_not_made = false;  // ... because no network of its own could be made
};

// The child shares this process's memory until its program starts, so no handler of the host
// may run in it: every caught signal goes back to its default while all are still blocked.
void drop_signal_handlers() noexcept {
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction action {};
    if (sigaction(signal, nullptr, &action) != 0) continue;  // SIGKILL, SIGSTOP, libc's own
    if (action.sa_handler == SIG_IGN || action.sa_handler == SIG_DFL) continue;
    action.sa_handler = SIG_DFL;
    action.sa_flags = 0;
    sigaction(signal, &action, nullptr);
  }
  // SIGPIPE and SIGXFSZ at their defaults even when this process ignores them, as programs expect.
  signal(SIGPIPE, SIG_DFL);
  signal(SIGXFSZ, SIG_DFL);
}

// What the child runs before the program, with only calls that are safe in a child sharing the
// memory of a process with threads (no allocation, no lock). Returns only on failure, with the
// error number.
int prepare_and_exec(SharedStart& start) {
  const LaunchPlan& plan = *start.plan;
  const SpawnOptions& options = *start.options;
  drop_signal_handlers();
  if (plan.network) {
    if (const int error = make_private_network(*plan.network); error != 0) {
      start.network_not_made = namespaces_refused(error);
      return error;
    }
    if (const int error = hand_out_sockets(*plan.network); error != 0) return error;
  }
  // Tied, then checked: a parent that ended before the tie was made is no longer ours. (After the
  // namespaces: a change of credentials may clear the tie.)
  if (options.end_with_parent) {
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return errno;
    if (getppid() != start.parent) return ESRCH;
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (const DescriptorStep& step : plan.steps) {
    if (step.from >= 0) {
      if (dup2(step.from, step.target) < 0) return errno;
      continue;
    }
    const int null_fd = open("/dev/null", step.open_flags);
    if (null_fd < 0) return errno;
    if (null_fd != step.target) {
      if (dup2(null_fd, step.target) < 0) return errno;
      close(null_fd);
    }
  }
  // Everything above the streams goes when the program starts.
  if (syscall(SYS_close_range, plan.first_free_fd, ~0U, CLOSE_RANGE_CLOEXEC) != 0) return errno;
  if (!options.working_directory.empty() && chdir(options.working_directory.c_str()) != 0) {
    return errno;
  }
  execvpe(start.argv[0], start.argv, start.envp);
  return errno;
}

// Not instrumented: it runs on a stack the address sanitizer does not know, and never returns.
__attribute__((no_sanitize("address"))) int run_shared_start(void* argument) {
  auto& start = *static_cast<SharedStart*>(argument);
  start.error = prepare_and_exec(start);
  _exit(127);
}

// Room for the child's calls: the program search copies PATH and the argument list on the stack.
std::size_t child_stack_size(char* const* argv) {
  std::size_t arguments = 0;
  while (argv[arguments] != nullptr) ++arguments;
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t wanted = 128 * 1024 + 2 * (arguments + 2) * sizeof(char*);
  return (wanted + page - 1) / page * page;
}

// Starts the child for what posix_spawn cannot ask (the tie to this process, a network of its
// own) the way posix_spawn does: a child sharing this process's memory, on a stack of its own,
// while this thread sleeps until the program has started or the child has ended. Nothing is
// copied, whatever this process's size, and nothing of the wait can be held by another process
// (a descriptor would be, by any process the host forks meanwhile).
int start_in_shared_memory(pid_t* pid, std::vector<int>* sockets, const LaunchPlan& plan,
                           const SpawnOptions& options, char* const* argv, char* const* envp,
                           bool* network_not_made) {
  std::array<int, 2> channel{-1, -1};
  if (plan.network && socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, channel.data()) < 0) {
    return errno;
  }
  const OwnedFd receiver(channel[0]);
  OwnedFd sender(channel[1]);
  if (plan.network && sender.get() < plan.first_free_fd) {
    sender = OwnedFd(fcntl(sender.get(), F_DUPFD_CLOEXEC, plan.first_free_fd));
    if (sender.get() < 0) return errno;
  }
  LaunchPlan child_plan = plan;
  if (plan.network) child_plan.network->channel = sender.get();
  SharedStart start{
      .plan = &child_plan, .options = &options, .parent = getpid(), .argv = argv, .envp = envp};
  const std::size_t stack_size = child_stack_size(argv);
  void* stack = mmap(nullptr, stack_size, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return errno;
  // Blocked from before the child exists until its handlers are dropped.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  *pid = clone(run_shared_start, static_cast<char*>(stack) + stack_size,
               CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
  const int clone_error = errno;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  // The child's frames may have left marks of the address sanitizer on the stack's memory.
  ASAN_UNPOISON_MEMORY_REGION(stack, stack_size);
  munmap(stack, stack_size);
  if (*pid < 0) return clone_error;
  sender = OwnedFd();
  if (start.error == 0) {
    // Sent before the program started, so already here.
    if (plan.network) *sockets = receive_sockets(receiver.get());
    return 0;
  }
  while (waitpid(*pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  *network_not_made = start.network_not_made;
  return start.error;
}

}  // namespace

Spawned spawn_child(const std::vector<std::string>& argv, const SpawnOptions& options) {
  if (argv.empty() || argv.front().empty()) {
    throw ValueError("a child process needs a program: argv[0] is missing or empty");
  }
  for (const std::string& argument : argv) {
    if (argument.find('\0') != std::string::npos) {
      throw ValueError("an argument of a child process contains a NUL character");
    }
  }
  std::vector<std::string> arguments = argv;
  std::vector<char*> argument_pointers = pointers_to(arguments);
  std::vector<std::string> environment;
  std::vector<char*> environment_pointers;
  if (options.environment) {
    environment = environment_entries(*options.environment);
    environment_pointers = pointers_to(environment);
  }

  LaunchPlan plan;
  std::vector<StreamPlan> streams;
  streams.push_back({0, options.stdin_mode, true});
  streams.push_back({1, options.stdout_mode, false});
  streams.push_back({2, options.stderr_mode, false});
  for (const ExtraPipe direction : options.extra_pipes) {
    streams.push_back(
        {static_cast<int>(streams.size()), Stdio::pipe, direction == ExtraPipe::to_child});
  }
  // Descriptors the host opened without close-on-exec would otherwise pass into every child: a
  // listening socket stays bound while a browser lives, a database connection is shared with a
  // tool. The child keeps only the descriptors planned here.
  plan.first_free_fd = static_cast<int>(streams.size());
  for (StreamPlan& stream : streams) plan_stream(stream, plan);
  char* const* envp = options.environment ? environment_pointers.data() : environ;
  if (options.private_network) {
    const PrivateNetwork& asked = *options.private_network;
    if (asked.listeners.size() + asked.sockets > kMostNetworkSockets) {
      throw ValueError(
          fmt::format("a child's own network hands out at most {} sockets", kMostNetworkSockets));
    }
    plan.network = NetworkPlan{.uid_map = fmt::format("{0} {0} 1\n", geteuid()),
                               .gid_map = fmt::format("{0} {0} 1\n", getegid()),
                               .listeners = asked.listeners,
                               .sockets = asked.sockets};
  }
  pid_t pid = 0;
  int error = 0;
  bool network_not_made = false;
  std::vector<int> network_sockets;
  if (options.end_with_parent || options.private_network) {
    error = start_in_shared_memory(&pid, &network_sockets, plan, options, argument_pointers.data(),
                                   envp, &network_not_made);
  } else {
    SpawnPlan spawn_plan(plan, options);
    error = posix_spawnp(&pid, arguments.front().c_str(), &spawn_plan.actions,
                         &spawn_plan.attributes, argument_pointers.data(), envp);
  }
  if (error != 0) throw_spawn_error(argv, options, error, network_not_made);

  const int pidfd = pidfd_open(pid, 0);
  if (pidfd < 0) {
    const int open_error = errno;
    for (const int socket : network_sockets) close(socket);
    ::kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    throw ProcessError(
        fmt::format("cannot observe the child '{}': {}", argv.front(), std::strerror(open_error)));
  }
  Spawned spawned{.pid = pid,
                  .pidfd = pidfd,
                  .stdin_fd = streams[0].parent_end.release(),
                  .stdout_fd = streams[1].parent_end.release(),
                  .stderr_fd = streams[2].parent_end.release(),
                  .extra_fds = {}};
  for (std::size_t i = 3; i < streams.size(); ++i) {
    spawned.extra_fds.push_back(streams[i].parent_end.release());
  }
  spawned.network_sockets = std::move(network_sockets);
  return spawned;
}

}  // namespace korvel::infrastructure::process::internal
