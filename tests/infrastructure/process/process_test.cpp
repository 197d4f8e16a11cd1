#include "korvel/infrastructure/process/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "korvel/async/async.hpp"
#include "korvel/infrastructure/process/errors.hpp"
#include "support/ended_loop.hpp"

namespace korvel::infrastructure::process {
namespace {

namespace ka = korvel::async;

// A shell script run as argv, never through a command line built from text.
std::vector<std::string> script(std::string text) { return {"/bin/sh", "-c", std::move(text)}; }

// The child with `pid` has been reaped: it is neither running nor a zombie of ours.
bool reaped(int pid) { return waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD; }

ka::Task<void> write_all_then_close(PipeWriter input, std::string text) {
  co_await input.write(std::move(text));
  input.close();
}

ka::Task<std::vector<std::string>> read_all_lines(PipeReader output) {
  std::vector<std::string> lines;
  while (auto line = co_await output.read_line()) lines.push_back(std::move(*line));
  co_return lines;
}

ka::Task<void> echo_through_cat() {
  auto child = Process::spawn({"/bin/cat"});
  // Far more than a pipe holds: the write has to wait for cat, which waits for our reads.
  std::string text;
  std::vector<std::string> expected;
  for (int i = 0; i < 40'000; ++i) {
    expected.push_back("line " + std::to_string(i) + std::string(i % 50, '.'));
    text += expected.back() + "\n";
  }
  auto [written, lines] = co_await ka::gather(write_all_then_close(child.stdin_pipe(), text),
                                              read_all_lines(child.stdout_pipe()));
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(co_await child.wait(), 0);
  EXPECT_EQ(child.returncode(), 0);
}

TEST(Process, EchoesThroughCatWithBackPressure) { ka::run(echo_through_cat()); }

struct LaunchCase {
  std::vector<std::string> argv;
  SpawnOptions options;
  std::string output;
};

ka::Task<std::vector<std::string>> output_of(LaunchCase launch) {
  auto child = Process::spawn(launch.argv, launch.options);
  auto lines = co_await read_all_lines(child.stdout_pipe());
  EXPECT_EQ(co_await child.wait(), 0);
  co_return lines;
}

TEST(Process, RunsArgvAsGivenWithTheGivenEnvironmentAndFolder) {
  const std::vector<LaunchCase> cases = {
      {{"/bin/echo", "a b; echo injected", "$HOME", "`id`"}, {}, "a b; echo injected $HOME `id`"},
      {script("echo \"[$GREETING][$HOME]\""), {.environment = {{{"GREETING", "hi"}}}}, "[hi][]"},
      {{"pwd"}, {.working_directory = "/"}, "/"},
      {script("cat; echo read nothing"), {.stdin_mode = Stdio::discard}, "read nothing"},
  };
  for (const bool tied : {false, true}) {
    for (LaunchCase launch : cases) {
      SCOPED_TRACE(launch.argv.back() + (tied ? " (tied to its parent)" : ""));
      launch.options.end_with_parent = tied;
      EXPECT_EQ(ka::run(output_of(launch)), std::vector<std::string>{launch.output});
    }
  }
}

ka::Task<std::size_t> count_bytes(PipeReader errors) {
  std::size_t total = 0;
  while (true) {
    std::string chunk = co_await errors.read(4096);
    if (chunk.empty()) co_return total;
    total += chunk.size();
  }
}

ka::Task<void> drain_a_flood() {
  // 50,000 lines of 100 bytes on stderr, then one line on stdout.
  auto child = Process::spawn(
      script("yes 012345678901234567890123456789012345678901234567890123456789012345678901234567890"
             "123456789012345678 | head -n 50000 >&2; echo done"));
  auto [flood, lines] =
      co_await ka::gather(count_bytes(child.stderr_pipe()), read_all_lines(child.stdout_pipe()));
  EXPECT_EQ(flood, 50'000U * 100);
  EXPECT_EQ(lines, std::vector<std::string>{"done"});
  EXPECT_EQ(co_await child.wait(), 0);
}

TEST(Process, ChildFloodingStderrIsDrainedWhileStdoutIsRead) { ka::run(drain_a_flood()); }

ka::Task<void> read_past_long_lines(std::size_t long_line) {
  auto child = Process::spawn(script("echo first >&2; head -c " + std::to_string(long_line) +
                                     " /dev/zero | tr '\\0' x >&2; echo >&2; echo after >&2"),
                              {.max_line_bytes = 100});
  PipeReader errors = child.stderr_pipe();
  EXPECT_EQ(co_await errors.read_line(), "first");
  EXPECT_THROW(co_await errors.read_line(), LineTooLongError);
  EXPECT_EQ(co_await errors.read_line(), "after");
  EXPECT_EQ(co_await errors.read_line(), std::nullopt);
  co_await child.wait();
}

// A line over the cap is refused whether its end arrives with it or long after.
TEST(Process, LineOverTheCapIsRefusedAndSkipped) {
  for (std::size_t length : {101U, 300'000U}) {
    SCOPED_TRACE(length);
    ka::run(read_past_long_lines(length));
  }
}

struct StopCase {
  std::vector<std::string> argv;
  // Long for the child that obeys SIGTERM, however long a busy machine takes to end it; short
  // for the one that ignores it, which only the kill ends.
  double grace_ms;
  int returncode;
};

ka::Task<void> stop_a_child_that_never_exits(StopCase stop) {
  auto child = Process::spawn(stop.argv);
  EXPECT_EQ(co_await child.stdout_pipe().read_line(), "ready");
  EXPECT_EQ(co_await child.stop(stop.grace_ms), stop.returncode);
  EXPECT_TRUE(reaped(child.pid()));
}

TEST(Process, StopTerminatesThenKillsAfterTheGracePeriod) {
  const std::vector<StopCase> cases = {
      {script("echo ready; exec sleep 1000"), 30'000, -SIGTERM},
      {script("trap '' TERM; echo ready; exec sleep 1000"), 100, -SIGKILL},
  };
  for (const StopCase& stop : cases) {
    SCOPED_TRACE(stop.argv.back());
    ka::run(stop_a_child_that_never_exits(stop));
  }
}

ka::Task<void> cancel_the_wait() {
  auto child = Process::spawn({"/bin/sleep", "1000"});
  auto waiter = ka::spawn(child.wait());
  co_await ka::sleep(20);
  waiter.cancel();
  EXPECT_THROW(co_await waiter, ka::CancelledError);
  EXPECT_EQ(co_await child.wait(), -SIGTERM);  // the cancellation ended the child
  EXPECT_TRUE(reaped(child.pid()));
}

TEST(Process, CancellingTheWaitingTaskEndsTheChild) { ka::run(cancel_the_wait()); }

// Waits (up to a generous bound) for the loop to reap `pid` in the background.
ka::Task<bool> reaped_soon(int pid) {
  for (int i = 0; i < 500 && !reaped(pid); ++i) co_await ka::sleep(10);
  co_return reaped(pid);
}

ka::Task<void> wait_forever(Process child) { co_await child.wait(); }

ka::Task<void> drop_running_children(std::vector<int>* pids) {
  for (const char* text : {"exec sleep 1000", "trap '' TERM; echo ready; exec sleep 1000"}) {
    auto child = Process::spawn(script(text), {.grace_ms = 50});
    pids->push_back(child.pid());
  }
  // Dropped while running: the loop ends and reaps them, the stubborn one after its grace period.
  EXPECT_TRUE(co_await reaped_soon(pids->at(0)));
  EXPECT_TRUE(co_await reaped_soon(pids->at(1)));
  auto left_behind = Process::spawn({"/bin/sleep", "1000"});
  pids->push_back(left_behind.pid());
  ka::spawn(wait_forever(std::move(left_behind)));  // still waiting when run() shuts the loop down
}

TEST(Process, NoChildIsLeftRunningOrAZombie) {
  std::vector<int> pids;
  ka::run(drop_running_children(&pids));
  ASSERT_EQ(pids.size(), 3U);
  for (int pid : pids) EXPECT_TRUE(reaped(pid)) << pid;
}

ka::Task<void> write_to_a_child_that_left() {
  auto child = Process::spawn({"/bin/true"});
  EXPECT_EQ(co_await child.wait(), 0);
  // Would raise SIGPIPE and end the test program if the write let it through.
  EXPECT_THROW(co_await child.stdin_pipe().write("anyone there?"), ProcessError);
}

TEST(Process, WritingToAChildThatLeftIsAnErrorNotASignal) { ka::run(write_to_a_child_that_left()); }

// How many pipe ends this process holds.
std::size_t open_pipes() {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    count += std::filesystem::read_symlink(entry.path(), error).string().rfind("pipe:", 0) == 0;
  }
  return count;
}

// Whole writes to a child that never reads, each cut by its caller's time-out, so that one waits
// behind the other.
ka::Task<PipeWriter> cut_whole_writes(Process& child) {
  PipeWriter input = child.stdin_pipe();
  for (int i = 0; i < 2; ++i) {
    EXPECT_THROW(co_await ka::wait_for(input.write_whole(std::string(1 << 20, 'a')), 50.0),
                 TimeoutError);
  }
  co_return input;
}

// The loop ends while the cut writes still wait: nothing keeps the child's stdin open after it.
TEST(Process, WholeWritesCutByTheirCallersKeepNoPipeOnceTheLoopEnds) {
  const std::size_t before = open_pipes();
  ka::run([]() -> ka::Task<void> {
    auto child = Process::spawn({"/bin/sleep", "30"});
    co_await cut_whole_writes(child);
  }());
  EXPECT_EQ(open_pipes(), before);
}

// A child kept past its loop with a whole write still going out (its writer task ended with the
// loop), dropped where the loop ran or on another thread once the loop's own has gone.
ka::Task<void> keep_writing(std::optional<Process>* kept) {
  kept->emplace(Process::spawn({"/bin/sleep", "30"}));
  auto writing = ka::spawn((*kept)->stdin_pipe().write_whole(std::string(1 << 20, 'a')));
  co_await ka::sleep(20);
}

TEST(Process, DroppedAfterItsLoopTouchesNothingOfIt) {
  for (bool on_another_thread : {false, true}) {
    SCOPED_TRACE(on_another_thread ? "on another thread" : "on the loop's thread");
    const std::size_t before = open_pipes();
    std::optional<Process> kept;
    test_support::EndedLoop loop;
    loop.run(keep_writing(&kept));
    test_support::drop_on(on_another_thread, [&] { kept.reset(); });
    EXPECT_EQ(loop.bytes_changed(), 0U);
    EXPECT_EQ(open_pipes(), before);
  }
}

// close_now ends the whole writes still going out to a reader that never reads (another process
// may hold the pipe's other end after the child's end) and closes the pipe; a caller still
// waiting hears that the pipe was closed.
TEST(Process, CloseNowEndsTheWholeWritesStillGoingOut) {
  ka::run([]() -> ka::Task<void> {
    auto child = Process::spawn({"/bin/sleep", "30"});
    PipeWriter input = co_await cut_whole_writes(child);
    auto waiting = ka::spawn(input.write_whole("next\n"));
    co_await ka::sleep(0.0);
    const std::size_t open = open_pipes();
    co_await input.close_now();
    EXPECT_EQ(open_pipes(), open - 1);
    try {
      co_await waiting;
      ADD_FAILURE() << "the write outlived the pipe";
    } catch (const RuntimeError& error) {
      EXPECT_STREQ(error.what(), "the child's stdin was closed during the write");
    }
    EXPECT_THROW(co_await input.write_whole("late\n"), RuntimeError);
    co_await child.stop(100.0);
  }());
}

ka::Task<void> write_whole_then_close(PipeWriter input, std::string text) {
  co_await input.write_whole(std::move(text));
  input.close();
}

// Whole writes cut by their callers before their turn came are never sent, however many: the
// child, once it reads, gets the line that had begun going out and then the next one, nothing
// else.
TEST(Process, WholeWritesCutBeforeTheirTurnAreNeverSent) {
  ka::run([]() -> ka::Task<void> {
    auto child =
        Process::spawn(script("read go <&3; exec cat"), {.extra_pipes = {ExtraPipe::to_child}});
    PipeWriter input = child.stdin_pipe();
    const std::string begun(1 << 20, 'a');
    EXPECT_THROW(co_await ka::wait_for(input.write_whole(begun + "\n"), 20.0), TimeoutError);
    for (int i = 0; i < 1000; ++i) {
      EXPECT_THROW(co_await ka::wait_for(input.write_whole("cut " + std::to_string(i) + "\n"), 1.0),
                   TimeoutError);
    }
    co_await child.extra_writer(3).write("go\n");
    auto [sent, lines] = co_await ka::gather(write_whole_then_close(input, "next\n"),
                                             read_all_lines(child.stdout_pipe()));
    // The long line by its size, so a failure stays readable.
    for (std::string& line : lines) {
      if (line.size() > 100) line = std::to_string(line.size()) + (line == begun ? " a" : " other");
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"1048576 a", "next"}));
    EXPECT_EQ(co_await child.wait(), 0);
  }());
}

// A whole write cut by its caller while the pipe, full, had taken none of it is never sent: the
// child, once it reads, gets the lines before it and then the next one.
TEST(Process, WholeWriteCutBeforeItsFirstByteIsNeverSent) {
  ka::run([]() -> ka::Task<void> {
    auto child =
        Process::spawn(script("read go <&3; exec cat"), {.extra_pipes = {ExtraPipe::to_child}});
    PipeWriter input = child.stdin_pipe();
    // A line of PIPE_BUF bytes goes into a pipe whole or not at all: the pipe fills with whole
    // lines, and the first one it has no room for has nothing of it written.
    const std::string line(PIPE_BUF - 1, 'f');
    int taken = 0;
    bool cut = false;
    while (!cut && taken < 10'000) {
      try {
        co_await ka::wait_for(input.write_whole(line + "\n"), 20.0);
        ++taken;
      } catch (const TimeoutError&) {
        cut = true;
      }
    }
    EXPECT_TRUE(cut);
    co_await child.extra_writer(3).write("go\n");
    auto [sent, lines] = co_await ka::gather(write_whole_then_close(input, "next\n"),
                                             read_all_lines(child.stdout_pipe()));
    std::vector<std::string> expected(static_cast<std::size_t>(taken), line);
    expected.push_back("next");
    EXPECT_EQ(lines.size(), expected.size());
    EXPECT_TRUE(lines == expected) << "the last line read: " << lines.back().substr(0, 20);
    EXPECT_EQ(co_await child.wait(), 0);
  }());
}

ka::Task<void> send_counting_failure(PipeWriter input, std::string line, int* failures) {
  try {
    co_await input.write_whole(std::move(line));
  } catch (const RuntimeError&) {
    ++*failures;
  }
}

constexpr int kWaitingWholeWrites = 40'000;

// Whole writes waiting behind one a stalled child does not take, then close_now.
ka::Task<void> close_under_waiting_whole_writes(int* failures) {
  auto child = Process::spawn({"/bin/sleep", "30"});
  PipeWriter input = child.stdin_pipe();
  std::vector<ka::TaskHandle<void>> sends;
  sends.push_back(ka::spawn(send_counting_failure(input, std::string(1 << 17, 'a'), failures)));
  co_await ka::sleep(0.0);
  for (int i = 0; i < kWaitingWholeWrites; ++i) {
    sends.push_back(ka::spawn(send_counting_failure(input, "{}\n", failures)));
  }
  co_await ka::sleep(0.0);
  const std::size_t open = open_pipes();
  co_await input.close_now();
  EXPECT_EQ(open_pipes(), open - 1);
  for (auto& sent : sends) co_await sent;
  co_await child.stop(100.0);
}

void* run_close_under_waiting_whole_writes(void* failures) {
  ka::run(close_under_waiting_whole_writes(static_cast<int*>(failures)));
  return nullptr;
}

// Any number of whole writes waiting, then close_now: each fails, the pipe closes, and the loop
// thread lives on a small stack, as a host may give it.
TEST(Process, CloseNowEndsAnyNumberOfWaitingWholeWrites) {
  int failures = 0;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 1 << 20);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attributes, run_close_under_waiting_whole_writes, &failures),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  EXPECT_EQ(failures, kWaitingWholeWrites + 1);
}

ka::Task<void> talk_over_extra_descriptors() {
  // Two messages each way, so the child's descriptors are the pipes themselves, not copies that
  // end after one use.
  auto child =
      Process::spawn(script("read a <&3; echo \"1 $a\" >&4; read b <&3; echo \"2 $b\" >&4"),
                     {.extra_pipes = {ExtraPipe::to_child, ExtraPipe::from_child}});
  PipeWriter commands = child.extra_writer(3);
  PipeReader replies = child.extra_reader(4);
  co_await commands.write("first\n");
  EXPECT_EQ(co_await replies.read_line(), "1 first");
  co_await commands.write("second\n");
  EXPECT_EQ(co_await replies.read_line(), "2 second");
  EXPECT_EQ(co_await child.wait(), 0);
  EXPECT_THROW(child.extra_writer(4), ValueError);
  EXPECT_THROW(child.extra_reader(5), ValueError);
}

TEST(Process, ExtraPipesAreTheChildsDescriptorsThreeAndOn) {
  ka::run(talk_over_extra_descriptors());
}

ka::Task<void> list_descriptors_of_a_child(std::vector<ExtraPipe> extra,
                                           std::vector<std::string> expected, bool tied) {
  auto child = Process::spawn(script("ls /proc/self/fd"),
                              {.extra_pipes = std::move(extra), .end_with_parent = tied});
  std::vector<std::string> listed = co_await read_all_lines(child.stdout_pipe());
  EXPECT_EQ(co_await child.wait(), 0);
  // `ls` opens the folder it lists; that descriptor is the one above the child's own.
  if (!listed.empty()) listed.pop_back();
  EXPECT_EQ(listed, expected);
}

TEST(Process, TheChildInheritsOnlyItsPlannedDescriptors) {
  // A descriptor the host left without close-on-exec, as a host's own code may.
  const int leaked = dup(STDERR_FILENO);
  ASSERT_GE(leaked, 0);
  ASSERT_EQ(fcntl(leaked, F_GETFD) & FD_CLOEXEC, 0);
  for (const bool tied : {false, true}) {
    SCOPED_TRACE(tied);
    ka::run(list_descriptors_of_a_child({}, {"0", "1", "2"}, tied));
    ka::run(list_descriptors_of_a_child({ExtraPipe::to_child, ExtraPipe::from_child},
                                        {"0", "1", "2", "3", "4"}, tied));
  }
  close(leaked);
}

ka::Task<void> spawn_failures(bool tied) {
  EXPECT_THROW(Process::spawn({}, {.end_with_parent = tied}), ValueError);
  EXPECT_THROW(
      Process::spawn({"/bin/true"}, {.environment = {{{"A=B", "c"}}}, .end_with_parent = tied}),
      ValueError);
  EXPECT_THROW(Process::spawn({"/no/such/program"}, {.end_with_parent = tied}), ProcessError);
  EXPECT_THROW(Process::spawn({"no-such-program-on-path"}, {.end_with_parent = tied}),
               ProcessError);
  EXPECT_THROW(Process::spawn({"/bin/true"},
                              {.working_directory = "/no/such/folder", .end_with_parent = tied}),
               ProcessError);
  co_return;
}

TEST(Process, SpawnFailuresAreClearErrors) {
  ka::run(spawn_failures(false));
  ka::run(spawn_failures(true));
  EXPECT_THROW(Process::spawn({"/bin/true"}), RuntimeError);  // no loop runs here
}

// A program that starts a child tied to it, tells its pid and then waits for ever.
ka::Task<void> start_a_tied_sleeper(int report) {
  auto child = Process::spawn({"/bin/sleep", "600"}, {.stdin_mode = Stdio::discard,
                                                      .stdout_mode = Stdio::discard,
                                                      .stderr_mode = Stdio::discard,
                                                      .end_with_parent = true});
  const pid_t pid = child.pid();
  EXPECT_EQ(write(report, &pid, sizeof pid), static_cast<ssize_t>(sizeof pid));
  co_await ka::sleep(600'000.0);
}

TEST(Process, ATiedChildEndsWhenItsProgramIsKilled) {
  for (const int signal : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(signal);
    std::array<int, 2> report{};
    ASSERT_EQ(pipe(report.data()), 0);
    const pid_t program = fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
      close(report[0]);
      ka::run(start_a_tied_sleeper(report[1]));
      _exit(0);
    }
    close(report[1]);
    pid_t child = 0;
    ASSERT_EQ(read(report[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
    close(report[0]);
    const int watch = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    ASSERT_GE(watch, 0);
    // No handler, no clean-up of the library's: the program just ends.
    kill(program, signal);
    ASSERT_EQ(waitpid(program, nullptr, 0), program);
    pollfd ended{.fd = watch, .events = POLLIN, .revents = 0};
    // A bound only against a hang: the child ends as soon as its program has.
    EXPECT_EQ(poll(&ended, 1, 60'000), 1);
    if (ended.revents == 0) ::kill(child, SIGKILL);
    close(watch);
  }
}

// A worker the host forks at the moment a start that forks holds its descriptors open (from the
// host's own fork handler); it holds copies of all of them until `release` closes, or 30 s.
std::atomic<bool> fork_a_worker{false};
std::atomic<long> worker{0};
std::array<int, 2> release{-1, -1};

void fork_a_worker_in_the_host() {
  if (!fork_a_worker.exchange(false)) return;
  // A bare clone: the host's fork would run this handler again.
  const long pid = syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
  if (pid == 0) {
    syscall(SYS_close, release[1]);
    syscall(SYS_alarm, 30);
    char byte = 0;
    syscall(SYS_read, release[0], &byte, 1);
    syscall(SYS_exit_group, 0);
  }
  worker = pid;
}

ka::Task<void> start_tied_children_beside_a_host_worker() {
  for (const bool own_network : {false, true}) {
    SCOPED_TRACE(own_network);
    worker = 0;
    fork_a_worker = true;
    SpawnOptions options{.end_with_parent = true};
    if (own_network) options.private_network = PrivateNetwork{};
    auto child = Process::spawn({"/bin/true"}, std::move(options));
    fork_a_worker = false;
    // The start returned while the worker, holding whatever the start had open, still lives.
    if (worker != 0) {
      EXPECT_EQ(waitpid(static_cast<pid_t>(worker), nullptr, WNOHANG), 0);
    }
    EXPECT_EQ(co_await child.wait(), 0);
  }
}

TEST(Process, AStartIsNotHeldByAProcessTheHostForksMeanwhile) {
  static const int registered = pthread_atfork(nullptr, fork_a_worker_in_the_host, nullptr);
  ASSERT_EQ(registered, 0);
  ASSERT_EQ(pipe2(release.data(), O_CLOEXEC), 0);
  ka::run(start_tied_children_beside_a_host_worker());
  close(release[1]);
  close(release[0]);
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

// Runs `body` in a forked test process, for what changes the whole process (a seccomp filter, a
// descriptor limit); its exit code, or -1 when it did not exit.
int exit_code_in_a_forked_process(int (*body)()) {
  const pid_t program = fork();
  if (program == 0) _exit(body());
  int status = 0;
  if (program < 0 || waitpid(program, &status, 0) != program || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// In a forked test process whose unshare is refused, as a container's seccomp profile does: a
// child asking for a network of its own fails with the error that says so, and one that asks for
// none starts.
TEST(Process, ANetworkOfItsOwnRefusedBySystemIsAnErrorOfItsOwn) {
  const int code = exit_code_in_a_forked_process([] {
    sock_filter filter[] = {BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
                            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_unshare, 0, 1),
                            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
                            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW)};
    sock_fprog program_filter{4, filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program_filter) != 0) {
      return 2;
    }
    return ka::run([]() -> ka::Task<int> {
      try {
        Process::spawn({"/bin/true"}, {.private_network = PrivateNetwork{.sockets = 1}});
        co_return 5;
      } catch (const NoPrivateNetworkError&) {
      } catch (const ProcessError&) {
        co_return 4;
      }
      auto plain = Process::spawn({"/bin/true"}, {.end_with_parent = true});
      co_return co_await plain.wait() == 0 ? 0 : 3;
    }());
  });
  EXPECT_EQ(code, 0) << "2: no filter, 3: the plain child failed, 4: another error, 5: the child "
                        "started";
}

// A network of its own that fails for want of something else than the system's leave (here a
// descriptor, in a forked test process whose table is full but for the two the start needs) is
// a plain start error: only a refused namespace may send the caller to a weaker isolation.
TEST(Process, ANetworkThatFailsForWantOfDescriptorsIsNoRefusedNetwork) {
  const int code = exit_code_in_a_forked_process([] {
    const rlimit few{64, 64};
    if (setrlimit(RLIMIT_NOFILE, &few) != 0) return 2;
    return ka::run([]() -> ka::Task<int> {
      std::vector<int> held;
      for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held.push_back(fd);
      close(held.back());
      held.pop_back();
      close(held.back());
      held.pop_back();
      try {
        Process::spawn({"/bin/true"}, {.stdin_mode = Stdio::discard,
                                       .stdout_mode = Stdio::discard,
                                       .stderr_mode = Stdio::discard,
                                       .private_network = PrivateNetwork{.sockets = 1}});
        co_return 5;
      } catch (const NoPrivateNetworkError&) {
        co_return 4;
      } catch (const ProcessError&) {
      }
      co_return 0;
    }());
  });
  EXPECT_EQ(code, 0) << "2: no limit, 4: taken for a refused namespace, 5: the child started";
}

}  // namespace
}  // namespace korvel::infrastructure::process
