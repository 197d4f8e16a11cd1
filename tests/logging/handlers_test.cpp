// Handlers after a write that failed: the records that follow are written, and standard error
// is told once per spell of failures. The file cases meet a real failure: a file-size limit in a
// child process. Where the limit is lowered after the log was opened, SIGXFSZ is ignored (a
// limit is read when the file is opened), so a write past the limit fails with EFBIG.
#include "korvel/logging/handlers.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "korvel/logging/base.hpp"
#include "korvel/logging/formatters.hpp"
#include "korvel/logging/named_logger.hpp"
#include "korvel/logging/setup.hpp"
#include "logging/logging_support.hpp"

namespace korvel::logging {
namespace {

namespace fs = std::filesystem;
using testing::read_lines;
using testing::ScratchFolder;

struct ChildRun {
  int status = -1;       // the exit status; 0 when the child ran the scenario to the end
  std::string errors{};  // what it wrote to standard error
};

// Runs `scenario` in a child process whose standard error is a pipe (no file-size limit applies
// to it, and a pipe this small never fills). SIGPIPE has its default action there, as in any host
// that does not ignore it: a write that raises it ends the child.
ChildRun run_in_child(const std::function<void()>& scenario) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {};
  // What this process has buffered must not come out of the child too.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    if (dup2(pipe_fds[1], STDERR_FILENO) < 0) _exit(2);
    signal(SIGPIPE, SIG_DFL);
    try {
      scenario();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "%s\n", error.what());
      _exit(3);
    } catch (...) {
      _exit(3);
    }
    _exit(0);
  }
  ::close(pipe_fds[1]);
  ChildRun run;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
    run.errors.append(buffer, n);
  ::close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

// While it lives, the process may not make a file larger than it is now (child processes only).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(const fs::path& file, std::uintmax_t extra = 0) {
    signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit tight = saved_;
    tight.rlim_cur = fs::file_size(file) + extra;
    setrlimit(RLIMIT_FSIZE, &tight);
  }
  ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved_); }

 private:
  rlimit saved_{};
};

// Hands `handler` one record while `file` may grow by `room` bytes only.
void handle_past_the_limit(LogHandler& handler, const fs::path& file, const char* message,
                           std::uintmax_t room = 0) {
  FileSizeLimit limit(file, room);
  handler.handle({.message = message});
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

std::string text_of(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(FailedWrites, FileOutputWritesAgainAfterEachSpellAndTellsEachSpellOnce) {
  ScratchFolder scratch;
  const fs::path file = scratch.path / "app.log";
  const ChildRun run = run_in_child([&] {
    setup_logging(
        {.level = "INFO", .format = "text", .output = "file", .file_path = file.string()});
    const Logger log("app");
    log.info("one");
    for (int spell = 0; spell < 2; ++spell) {
      {
        FileSizeLimit full(file);
        log.info("lost");
        log.info("lost");
      }
      log.info(spell == 0 ? "two" : "three");
    }
  });
  ASSERT_EQ(run.status, 0) << run.errors;
  std::vector<std::string> events;
  for (const auto& line : read_lines(file)) events.push_back(line.substr(line.rfind(' ') + 1));
  EXPECT_EQ(events, (std::vector<std::string>{"one", "two", "three"}));
  const std::string notice = "korvel logging: writing to the log file '" + file.string() +
                             "' failed (File too large); log lines are lost until a write "
                             "succeeds again\n";
  EXPECT_EQ(run.errors, notice + notice);
}

TEST(FailedWrites, APieceOfALineLeftByAFailedWriteIsEndedBeforeTheNextLine) {
  ScratchFolder scratch;
  const fs::path file = scratch.path / "app.log";
  const ChildRun run = run_in_child([&] {
    auto handler = create_file_handler(file.string());
    handler->handle({.message = "first"});
    handle_past_the_limit(*handler, file, "abcdefgh", 3);
    handler->handle({.message = "next"});
  });
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(read_lines(file), (std::vector<std::string>{"first", "abc", "next"}));
}

TEST(FailedWrites, AFileRemovedAfterAFailureIsMadeAgain) {
  ScratchFolder scratch;
  const fs::path file = scratch.path / "app.log";
  const ChildRun run = run_in_child([&] {
    auto handler = create_file_handler(file.string());
    handler->handle({.message = "first"});
    handle_past_the_limit(*handler, file, "lost");
    fs::rename(file, scratch.path / "app.log.1");
    handler->handle({.message = "after rotation"});
  });
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(read_lines(scratch.path / "app.log.1"), (std::vector<std::string>{"first"}));
  EXPECT_EQ(read_lines(file), (std::vector<std::string>{"after rotation"}));
}

// With standard error closed, its number stays free: the failure notice must not land in the log
// (or, after a reopen, in whatever the process opens next).
TEST(FailedWrites, TheLogNeverTakesTheNumberOfAClosedStandardError) {
  ScratchFolder scratch;
  const fs::path file = scratch.path / "app.log";
  const ChildRun run = run_in_child([&] {
    ::close(STDERR_FILENO);
    auto handler = create_file_handler(file.string());
    handler->handle({.message = "first"});
    handle_past_the_limit(*handler, file, "lost");
    handler->handle({.message = "second"});
    if (fcntl(STDERR_FILENO, F_GETFD) >= 0)
      throw std::runtime_error("standard error's number taken");
  });
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(read_lines(file), (std::vector<std::string>{"first", "second"}));
}

// A log file that is a FIFO (a collector reading it) whose reader leaves: the records after the
// failed write are lost while no reader is there (they neither raise SIGPIPE nor wait for one),
// and reach the next reader once it comes. The alarm only ends a child that hangs.
TEST(FailedWrites, AFifoWhoseReaderLeftIsNotWaitedFor) {
  ScratchFolder scratch;
  fs::create_directories(scratch.path);
  const fs::path fifo = scratch.path / "app.log";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const ChildRun run = run_in_child([&] {
    alarm(30);
    const auto read_all = [](int reader) {
      std::string text;
      char buffer[256];
      for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
      return text;
    };
    int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    auto handler = create_file_handler(fifo.string());
    handler->handle({.message = "first"});
    if (read_all(reader) != "first\n") throw std::runtime_error("the first record is missing");
    ::close(reader);
    handler->handle({.message = "lost"});
    handler->handle({.message = "lost"});
    reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    handler->handle({.message = "again"});
    if (read_all(reader) != "again\n") throw std::runtime_error("the next reader got nothing");
  });
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(count_of(run.errors, "failed (Broken pipe)"), 1u) << run.errors;
}

// A stream buffer that refuses every write while `refusing` is set.
class FlakyBuffer : public std::stringbuf {
 public:
  bool refusing = false;

 protected:
  int_type overflow(int_type c) override {
    return refusing ? traits_type::eof() : std::stringbuf::overflow(c);
  }
  std::streamsize xsputn(const char* text, std::streamsize size) override {
    return refusing ? 0 : std::stringbuf::xsputn(text, size);
  }
};

TEST(FailedWrites, StreamOutputsWriteAgainOnceTheStreamTakesLines) {
  ScratchFolder scratch;
  fs::create_directories(scratch.path);
  const ChildRun run = run_in_child([&] {
    // A stream handler, then the structured chain's own stream output.
    for (int output = 0; output < 2; ++output) {
      FlakyBuffer buffer;
      auto stream = std::make_shared<std::ostream>(&buffer);
      std::function<void(const char*)> log;
      auto handler = create_stream_handler("INFO", stream);
      if (output == 0) {
        log = [&](const char* line) { handler->handle({.message = line}); };
      } else {
        configure_text_logging("INFO", std::nullopt, {.stream = stream});
        log = [](const char* line) { Logger("app").info(line); };
      }
      log("one");
      buffer.refusing = true;
      log("lost");
      buffer.refusing = false;
      log("two");
      std::ofstream(scratch.path / std::to_string(output)) << buffer.str();
    }
  });
  ASSERT_EQ(run.status, 0) << run.errors;
  for (int output = 0; output < 2; ++output) {
    SCOPED_TRACE(output);
    const std::string text = text_of(scratch.path / std::to_string(output));
    EXPECT_EQ(count_of(text, "one"), 1u) << text;
    EXPECT_EQ(count_of(text, "two"), 1u) << text;
    EXPECT_EQ(count_of(text, "lost"), 0u) << text;
  }
  EXPECT_EQ(count_of(run.errors, "korvel logging: writing to a log stream failed; "), 2u)
      << run.errors;
}

// Makes `fd` a pipe whose reader has gone.
void point_at_a_pipe_nobody_reads(int fd) {
  int ends[2];
  if (pipe(ends) != 0) throw std::runtime_error("no pipe");
  ::close(ends[0]);
  if (dup2(ends[1], fd) < 0) throw std::runtime_error("no dup2");
  ::close(ends[1]);
}

// Throws when a write left SIGPIPE blocked or pending in this thread.
void require_sigpipe_as_before() {
  sigset_t blocked;
  sigset_t pending;
  pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
  sigpending(&pending);
  if (sigismember(&blocked, SIGPIPE) == 1) throw std::runtime_error("SIGPIPE left blocked");
  if (sigismember(&pending, SIGPIPE) == 1) throw std::runtime_error("SIGPIPE left pending");
}

// The standard error stream, shared without being owned.
std::shared_ptr<std::ostream> standard_error() {
  return {&std::cerr, [](std::ostream*) {}};
}

// Every write of the logging package to a descriptor, with that descriptor a pipe whose reader has
// gone (a host run as `host | tee x` after tee ended, a supervisor that died): the line is lost,
// the host lives on and its signal state is what it was.
TEST(FailedWrites, APipeNobodyReadsLosesTheLineNotTheHost) {
  ScratchFolder scratch;
  fs::create_directories(scratch.path);
  const fs::path file = scratch.path / "app.log";
  struct Case {
    const char* writer;
    int descriptor;  // becomes a pipe nobody reads
    std::function<void()> log;
  };
  const std::vector<Case> cases = {
      {"the file handler's failure notice", STDERR_FILENO,
       [&] {
         auto handler = create_file_handler(file.string());
         handler->handle({.message = "before"});
         handle_past_the_limit(*handler, file, "lost");
         handler->handle({.message = "after"});
         if (read_lines(file) != std::vector<std::string>{"before", "after"}) {
           throw std::runtime_error("the record after the failure is missing");
         }
       }},
      {"the structured chain's console lines", STDOUT_FILENO,
       [] {
         configure_text_logging("INFO");
         const Logger log("app");
         log.info("one");
         log.info("two");
       }},
      {"a stream handler on standard output", STDOUT_FILENO,
       [] {
         auto handler = create_stream_handler();
         handler->handle({.message = "one"});
         handler->handle({.message = "two"});
       }},
      {"a stream handler on standard error", STDERR_FILENO,
       [] {
         auto handler = create_stream_handler("INFO", standard_error());
         handler->handle({.message = "one"});
         handler->handle({.message = "two"});
       }},
      {"a stream handler on a stream that throws when a write fails", STDOUT_FILENO,
       [] {
         std::cout.exceptions(std::ios::badbit);
         auto handler = create_stream_handler();
         try {
           handler->handle({.message = "one"});
         } catch (const std::ios_base::failure&) {
           return;
         }
         throw std::runtime_error("the stream's failure did not reach the caller");
       }},
      {"a warning no handler takes", STDERR_FILENO,
       [] {
         auto orphan = get_named_logger("handlers_test.orphan");
         orphan->set_propagate(false);
         orphan->warning("one");
         orphan->warning("two");
       }},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.writer);
    fs::remove(file);
    const ChildRun run = run_in_child([&] {
      point_at_a_pipe_nobody_reads(each.descriptor);
      each.log();
      require_sigpipe_as_before();
    });
    EXPECT_EQ(run.status, 0) << run.errors;
  }
}

// Throws when a write left SIGXFSZ blocked or pending in this thread.
void require_sigxfsz_as_before() {
  sigset_t blocked;
  sigset_t pending;
  pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
  sigpending(&pending);
  if (sigismember(&blocked, SIGXFSZ) == 1) throw std::runtime_error("SIGXFSZ left blocked");
  if (sigismember(&pending, SIGXFSZ) == 1) throw std::runtime_error("SIGXFSZ left pending");
}

// Every write of the logging package that can meet the process's file size limit (a supervisor's
// `LimitFSIZE=`, `ulimit -f`, in force from the start), with SIGXFSZ at its default action, which
// ends the process: the lines past the limit are lost, the host lives on and its signal state is
// what it was.
TEST(FailedWrites, AFileSizeLimitLosesTheLinesNotTheHost) {
  ScratchFolder scratch;
  fs::create_directories(scratch.path);
  const fs::path file = scratch.path / "app.log";
  const fs::path output = scratch.path / "output.log";
  const auto log_past_the_limit = [](const std::function<void(const std::string&)>& log) {
    for (int i = 0; i < 100; ++i) log("line " + std::to_string(i) + " " + std::string(90, 'x'));
  };
  struct Case {
    const char* writer;
    std::size_t notices;  // failure notices on standard error, once per spell
    std::function<void()> log;
  };
  const std::vector<Case> cases = {
      {"a file handler", 1,
       [&] {
         auto handler = create_file_handler(file.string());
         log_past_the_limit([&](const std::string& line) { handler->handle({.message = line}); });
       }},
      {"the structured chain's file output", 1,
       [&] {
         configure_text_logging("INFO", file.string());
         const Logger log("app");
         log_past_the_limit([&](const std::string& line) { log.info(line); });
       }},
      {"the structured chain's console lines to a file", 1,
       [&] {
         const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
         if (out < 0 || dup2(out, STDOUT_FILENO) < 0) throw std::runtime_error("no redirection");
         ::close(out);
         configure_text_logging("INFO");
         const Logger log("app");
         log_past_the_limit([&](const std::string& line) { log.info(line); });
       }},
      {"the failure notice and the no-handler warning to a file", 0,
       [&] {
         const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
         if (out < 0 || dup2(out, STDERR_FILENO) < 0) throw std::runtime_error("no redirection");
         ::close(out);
         auto orphan = get_named_logger("handlers_test.size_limit");
         orphan->set_propagate(false);
         log_past_the_limit([&](const std::string& line) { orphan->warning(line); });
         auto handler = create_file_handler(file.string());
         log_past_the_limit([&](const std::string& line) { handler->handle({.message = line}); });
       }},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.writer);
    fs::remove(file);
    fs::remove(output);
    const ChildRun run = run_in_child([&] {
      signal(SIGXFSZ, SIG_DFL);
      const rlimit limit{.rlim_cur = 4096, .rlim_max = RLIM_INFINITY};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("no limit");
      each.log();
      require_sigxfsz_as_before();
      require_sigpipe_as_before();
    });
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(count_of(run.errors, "korvel logging: writing to"), each.notices) << run.errors;
    for (const fs::path& written : {file, output}) {
      if (fs::exists(written)) EXPECT_LE(fs::file_size(written), 4096u) << written;
    }
  }
}

// The writers to a standard stream, each logging one line through a function it makes.
struct StandardStreamWriter {
  const char* name;
  int descriptor;
  std::function<std::function<void(const char*)>()> make;
};

std::vector<StandardStreamWriter> standard_stream_writers() {
  const auto through_handler = [](std::shared_ptr<std::ostream> stream) {
    return [stream] {
      std::shared_ptr<StreamHandler> handler = create_stream_handler("INFO", stream);
      return std::function<void(const char*)>(
          [handler](const char* line) { handler->handle({.message = line}); });
    };
  };
  return {
      {"the structured chain's console lines", STDOUT_FILENO,
       [] {
         configure_text_logging("INFO");
         auto log = std::make_shared<Logger>("app");
         return std::function<void(const char*)>([log](const char* line) { log->info(line); });
       }},
      {"a stream handler on standard output", STDOUT_FILENO, through_handler(nullptr)},
      {"a stream handler on standard error", STDERR_FILENO, through_handler(standard_error())},
  };
}

// The host opens a data file of its own at `data`, which takes the free descriptor `number`, and
// writes "DATA\n" into it.
void host_opens_its_data_file(const fs::path& data, int number) {
  const int host_file = ::open(data.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (host_file != number) throw std::runtime_error("the closed number was not reused");
  if (::write(host_file, "DATA\n", 5) != 5) throw std::runtime_error("no data written");
}

// A daemon closes standard output (or error), a log line fails, and the host opens a data file
// of its own, which takes the free number: no log line may land in it.
TEST(FailedWrites, ALogLineNeverLandsInAFileThatTookAClosedStandardStreamsNumber) {
  ScratchFolder scratch;
  fs::create_directories(scratch.path);
  const fs::path data = scratch.path / "host.dat";
  for (const StandardStreamWriter& writer : standard_stream_writers()) {
    SCOPED_TRACE(writer.name);
    const ChildRun run = run_in_child([&] {
      const auto log = writer.make();
      ::close(writer.descriptor);
      log("while_closed");
      host_opens_its_data_file(data, writer.descriptor);
      log("after_reuse");
      log("after_reuse");
    });
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(text_of(data), "DATA\n");
  }
}

// A standard stream whose write failed (here a file-size limit on the file it names) is tried
// again while its number still names that file.
TEST(FailedWrites, AStandardStreamNamingTheSameFileWritesAgain) {
  ScratchFolder scratch;
  fs::create_directories(scratch.path);
  const fs::path file = scratch.path / "out.log";
  for (const StandardStreamWriter& writer : standard_stream_writers()) {
    SCOPED_TRACE(writer.name);
    fs::remove(file);
    const ChildRun run = run_in_child([&] {
      const int out = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (out < 0 || dup2(out, writer.descriptor) < 0) throw std::runtime_error("no redirection");
      ::close(out);
      const auto log = writer.make();
      log("one");
      {
        FileSizeLimit full(file);
        log("lost");
      }
      log("two");
    });
    ASSERT_EQ(run.status, 0) << run.errors;
    std::vector<std::string> events;
    for (const auto& line : read_lines(file)) events.push_back(line.substr(line.rfind(' ') + 1));
    EXPECT_EQ(events, (std::vector<std::string>{"one", "two"}));
  }
}

// A standard stream whose write failed (a pipe whose reader has gone) and that the host then
// points at a new file with dup2 writes its next lines there.
TEST(FailedWrites, AStandardStreamPointedAtAnotherFileAfterAFailureWritesThere) {
  ScratchFolder scratch;
  fs::create_directories(scratch.path);
  const fs::path file = scratch.path / "new-output.log";
  for (const StandardStreamWriter& writer : standard_stream_writers()) {
    SCOPED_TRACE(writer.name);
    fs::remove(file);
    const ChildRun run = run_in_child([&] {
      point_at_a_pipe_nobody_reads(writer.descriptor);
      const auto log = writer.make();
      log("lost");
      const int out = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (out < 0 || dup2(out, writer.descriptor) < 0) throw std::runtime_error("no redirection");
      ::close(out);
      log("one");
      log("two");
    });
    ASSERT_EQ(run.status, 0) << run.errors;
    std::vector<std::string> events;
    for (const auto& line : read_lines(file)) events.push_back(line.substr(line.rfind(' ') + 1));
    EXPECT_EQ(events, (std::vector<std::string>{"one", "two"}));
  }
}

// The number of the descriptor this process has open on `path`, or -1.
int descriptor_on(const fs::path& path) {
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (fs::read_symlink(entry.path(), error) == path) return std::stoi(entry.path().filename());
  }
  return -1;
}

// A host closes the log file's descriptor behind the handler's back (and may open a file of its
// own that takes the number): the handler opens its path anew and never writes to or closes the
// number again, also when it is destroyed.
TEST(FailedWrites, AFileHandlerWhoseDescriptorWasClosedLeavesTheNumberAlone) {
  ScratchFolder scratch;
  fs::create_directories(scratch.path);
  const fs::path file = scratch.path / "app.log";
  const fs::path data = scratch.path / "host.dat";
  for (const bool reused : {false, true}) {
    SCOPED_TRACE(reused ? "the number reused" : "the number left free");
    fs::remove(file);
    const ChildRun run = run_in_child([&] {
      auto handler = create_file_handler(file.string());
      handler->handle({.message = "first"});
      const int number = descriptor_on(file);
      if (number < 0) throw std::runtime_error("the log file's descriptor was not found");
      ::close(number);
      handler->handle({.message = "lost"});
      if (reused) {
        host_opens_its_data_file(data, number);
      }
      handler->handle({.message = "second"});
      handler->handle({.message = "third"});
      handler.reset();
      if (reused && fcntl(number, F_GETFD) < 0) {
        throw std::runtime_error("the handler closed the host's file");
      }
    });
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(read_lines(file), (std::vector<std::string>{"first", "second", "third"}));
    if (reused) EXPECT_EQ(text_of(data), "DATA\n");
  }
}

}  // namespace
}  // namespace korvel::logging
