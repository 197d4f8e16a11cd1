// Child processes of a test, forked to work on one file as separate processes of a host do.
//
// Fork before this process runs an event loop of its own: a child would inherit half a worker
// pool. Children that should start at the same instant wait on a `StartGate` until the parent
// opens it.
//
//   StartGate gate;
//   std::vector<pid_t> children;
//   for (int i = 0; i < 4; ++i) {
//     children.push_back(fork_child([&] { gate.wait(); return open_the_file() ? 0 : 1; }));
//   }
//   gate.open();
//   for (pid_t child : children) EXPECT_EQ(exit_code_of(child), 0);
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <exception>

namespace korvel::test_support {

// Forks a child that runs `body` and exits with the code it answers (2, its message on stderr,
// when it throws). Answers the child's id to the parent, or -1 when the fork failed.
template <class Body>
pid_t fork_child(Body body) {
  const pid_t child = fork();
  if (child != 0) return child;
  int code = 2;
  try {
    code = body();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "child %d: %s\n", static_cast<int>(getpid()), error.what());
  } catch (...) {
    std::fprintf(stderr, "child %d: an error that is not an exception\n",
                 static_cast<int>(getpid()));
  }
  std::fflush(stderr);
  _exit(code);
}

// Waits for `child` to end; its exit code, or -1 when a signal ended it or it cannot be waited for.
inline int exit_code_of(pid_t child) {
  int status = 0;
  if (child <= 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Holds back whoever waits on it until every other process holding it has opened it (or waits
// on it, or ended): children forked after it wait until the parent opens it, and then all go on
// at once; the other way round, the parent waits until a child opens it.
class StartGate {
 public:
  StartGate() {
    if (pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
  }
  ~StartGate() { open(); }
  StartGate(const StartGate&) = delete;
  StartGate& operator=(const StartGate&) = delete;

  // Blocks until the others open the gate (the pipe's end of file).
  void wait() {
    if (fds_[1] >= 0) close(fds_[1]);
    fds_[1] = -1;
    char byte = 0;
    while (read(fds_[0], &byte, 1) > 0) {
    }
  }
  // Lets the waiting ones go (a parent does so once every child is forked).
  void open() {
    for (int& fd : fds_) {
      if (fd >= 0) close(fd);
      fd = -1;
    }
  }

 private:
  int fds_[2] = {-1, -1};
};

}  // namespace korvel::test_support
