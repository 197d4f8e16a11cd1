#include "korvel/infrastructure/process/internal/spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include "korvel/infrastructure/process/internal/pidfd.hpp"

#include <array>
#include <cerrno>
#include <cstring>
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

// posix_spawn's attribute and file-action objects, destroyed when they go.
class SpawnPlan {
 public:
  SpawnPlan() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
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
void plan_stream(StreamPlan& stream, SpawnPlan& plan, int first_free_fd) {
  if (stream.mode == Stdio::inherit) return;
  if (stream.mode == Stdio::discard) {
    posix_spawn_file_actions_addopen(&plan.actions, stream.target, "/dev/null",
                                     stream.target == 0 ? O_RDONLY : O_WRONLY, 0);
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
  posix_spawn_file_actions_adddup2(&plan.actions, stream.child_end.get(), stream.target);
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

  SpawnPlan plan;
  std::vector<StreamPlan> streams;
  streams.push_back({0, options.stdin_mode, true});
  streams.push_back({1, options.stdout_mode, false});
  streams.push_back({2, options.stderr_mode, false});
  for (const ExtraPipe direction : options.extra_pipes) {
    streams.push_back(
        {static_cast<int>(streams.size()), Stdio::pipe, direction == ExtraPipe::to_child});
  }
  const int first_free_fd = static_cast<int>(streams.size());
  for (StreamPlan& stream : streams) plan_stream(stream, plan, first_free_fd);
  // Descriptors the host opened without close-on-exec would otherwise pass into every child: a
  // listening socket stays bound while a browser lives, a database connection is shared with a
  // tool. The child keeps only the descriptors planned above.
  posix_spawn_file_actions_addclosefrom_np(&plan.actions, first_free_fd);
  if (!options.working_directory.empty()) {
    posix_spawn_file_actions_addchdir_np(&plan.actions, options.working_directory.c_str());
  }
  // The child starts with no blocked signals, and with SIGPIPE and SIGXFSZ at their defaults even
  // when this process ignores them, as programs expect.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&plan.attributes, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGXFSZ);
  posix_spawnattr_setsigdefault(&plan.attributes, &defaults);
  posix_spawnattr_setflags(&plan.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  const int error = posix_spawnp(&pid, arguments.front().c_str(), &plan.actions, &plan.attributes,
                                 argument_pointers.data(),
                                 options.environment ? environment_pointers.data() : environ);
  if (error != 0) throw_spawn_error(argv, options, error);

  const int pidfd = pidfd_open(pid, 0);
  if (pidfd < 0) {
    const int open_error = errno;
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
  return spawned;
}

}  // namespace korvel::infrastructure::process::internal
