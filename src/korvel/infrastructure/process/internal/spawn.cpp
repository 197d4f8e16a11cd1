#include "korvel/infrastructure/process/internal/spawn.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <spawn.h>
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
                                    const SpawnOptions& options, int error) {
  // Only the program is named: arguments may carry secrets.
  std::string where;
  if (!options.working_directory.empty()) {
    where = fmt::format(" in folder '{}'", options.working_directory);
  }
  if (options.private_network) {
    where += " in a network of its own (this needs user namespaces, which the system may forbid)";
  }
  throw ProcessError(
      fmt::format("cannot start '{}'{}: {}", argv.front(), where, std::strerror(error)));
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

// What the child runs before the program, with only calls that are safe after fork in a process
// with threads. Returns only on failure, with the error number.
int prepare_and_exec(const LaunchPlan& plan, const SpawnOptions& options, pid_t parent,
                     char* const* argv, char* const* envp) {
  if (plan.network) {
    if (const int error = enter_private_network(*plan.network); error != 0) return error;
  }
  // Tied, then checked: a parent that ended before the tie was made is no longer ours. (After the
  // namespaces: a change of credentials may clear the tie.)
  if (options.end_with_parent) {
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return errno;
    if (getppid() != parent) return ESRCH;
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  signal(SIGPIPE, SIG_DFL);
  signal(SIGXFSZ, SIG_DFL);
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
  // The error pipe stays open until the program starts; everything else above the streams goes.
  if (syscall(SYS_close_range, plan.first_free_fd, ~0U, CLOSE_RANGE_CLOEXEC) != 0) return errno;
  if (!options.working_directory.empty() && chdir(options.working_directory.c_str()) != 0) {
    return errno;
  }
  execvpe(argv[0], argv, envp);
  return errno;
}

// Starts the child with fork and exec, for what posix_spawn cannot ask: the tie to this process.
// An error before the program starts comes back through a close-on-exec pipe.
int fork_child(pid_t* pid, std::vector<int>* sockets, const LaunchPlan& plan,
               const SpawnOptions& options, char* const* argv, char* const* envp) {
  std::array<int, 2> report{};
  if (pipe2(report.data(), O_CLOEXEC) < 0) return errno;
  const OwnedFd reader(report[0]);
  // Numbered above the streams, so no step of the plan lands on it.
  OwnedFd writer(fcntl(report[1], F_DUPFD_CLOEXEC, plan.first_free_fd));
  close(report[1]);
  if (writer.get() < 0) return errno;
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
  const pid_t parent = getpid();
  *pid = fork();
  if (*pid < 0) return errno;
  if (*pid == 0) {
    int error = prepare_and_exec(child_plan, options, parent, argv, envp);
    while (write(writer.get(), &error, sizeof error) < 0 && errno == EINTR) {
    }
    _exit(127);
  }
  writer = OwnedFd();
  sender = OwnedFd();
  int error = 0;
  ssize_t got = 0;
  while ((got = read(reader.get(), &error, sizeof error)) < 0 && errno == EINTR) {
  }
  if (got != static_cast<ssize_t>(sizeof error)) {  // the program started
    if (plan.network) *sockets = receive_sockets(receiver.get());
    return 0;
  }
  while (waitpid(*pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return error;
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
  std::vector<int> network_sockets;
  if (options.end_with_parent || options.private_network) {
    error = fork_child(&pid, &network_sockets, plan, options, argument_pointers.data(), envp);
  } else {
    SpawnPlan spawn_plan(plan, options);
    error = posix_spawnp(&pid, arguments.front().c_str(), &spawn_plan.actions,
                         &spawn_plan.attributes, argument_pointers.data(), envp);
  }
  if (error != 0) throw_spawn_error(argv, options, error);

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
