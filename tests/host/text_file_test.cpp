#include "korvel/host/text_file.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "korvel/host/errors.hpp"
#include "korvel/host/ids.hpp"
#include "support/child_process.hpp"
#include "support/hostile_paths.hpp"

namespace korvel::host {
namespace {

struct ScratchFile {
  std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("korvel-text-" + uuid4() + ".txt");
  explicit ScratchFile(const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
  ~ScratchFile() { std::filesystem::remove(path); }
};

TEST(ReadUtf8File, ReadsTheWholeFileUpToItsCap) {
  // Larger than any read block, with multi-byte characters across block edges.
  std::string text;
  while (text.size() < 300'000)
    text += "line \u00e9\u20ac\U0001F600 " + std::to_string(text.size()) + "\n";
  const ScratchFile file(text);
  EXPECT_EQ(read_utf8_file(file.path, text.size()), text);
  EXPECT_EQ(read_file_bytes(file.path, text.size()), text);
  EXPECT_THROW(read_utf8_file(file.path, text.size() - 1), ValueError);
  EXPECT_THROW(read_utf8_file(file.path, 0), ValueError);
  const ScratchFile empty("");
  EXPECT_EQ(read_utf8_file(empty.path, 0), "");
  // A file whose size claim is no bound (0 here) is still read within the cap.
  EXPECT_THROW(read_file_bytes("/proc/self/status", 16), ValueError);
  EXPECT_NE(read_file_bytes("/proc/self/status", 1 << 20).find("Name:"), std::string::npos);
}

TEST(ReadUtf8File, RefusesWhatIsNoRegularFileAndBytesThatAreNotUtf8) {
  constexpr std::size_t kCap = 1 << 20;
  const ScratchFile bad(std::string(70'000, 'a') + "\xff");
  EXPECT_THROW(read_utf8_file(bad.path, kCap), ValueError);
  EXPECT_EQ(read_file_bytes(bad.path, kCap).size(), 70'001u);
  const std::filesystem::path fifo = bad.path.string() + ".fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const ScratchFile unreadable("secret");
  std::filesystem::permissions(unreadable.path, std::filesystem::perms::none);
  struct Case {
    std::filesystem::path path;
    std::string reason;
  };
  // A folder, a pipe with no writer (which would block an open for good), an endless device, a
  // missing file and, where permissions hold (not for root), a file without read permission.
  std::vector<Case> cases = {{std::filesystem::temp_directory_path(), "Is a directory"},
                             {fifo, "not a regular file"},
                             {"/dev/zero", "not a regular file"},
                             {bad.path.string() + ".missing", "No such file or directory"}};
  if (::geteuid() != 0) cases.push_back({unreadable.path, "Permission denied"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    try {
      read_file_bytes(c.path, kCap);
      ADD_FAILURE() << "read";
    } catch (const OSError& error) {  // the library's own error, which a host already catches
      EXPECT_EQ(std::string(error.what()), "cannot read file " + c.path.string() + ": " + c.reason);
      EXPECT_EQ(class_name_of(error), "OSError");
    }
  }
  std::filesystem::remove(fifo);
}

struct ScratchFolder {
  std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("korvel-replace-" + uuid4());
  ScratchFolder() { std::filesystem::create_directory(path); }
  ~ScratchFolder() { std::filesystem::remove_all(path); }
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
      found.push_back(entry.path().filename().string());
    }
    std::sort(found.begin(), found.end());
    return found;
  }
};

std::string contents(std::istream& in) {
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A reader that opened the file before the replacement goes on reading the old bytes whole (the
// file was not truncated and rewritten beneath it); the new file keeps the old one's permission
// bits, a link to it stays a link, a file not there yet is made, and nothing is left beside it.
TEST(ReplaceFile, LeavesTheOldFileWholeToItsReadersAndKeepsItsModeAndLinks) {
  const ScratchFolder folder;
  const std::filesystem::path file = folder.path / "model.json";
  const std::string old_text(100'000, 'o');
  std::ofstream(file, std::ios::binary) << old_text;
  ::chmod(file.c_str(), 0640);
  std::ifstream reader(file, std::ios::binary);
  replace_file(file, "new", "cannot write model");
  EXPECT_EQ(contents(reader), old_text);
  std::ifstream after(file, std::ios::binary);
  EXPECT_EQ(contents(after), "new");
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);

  const std::filesystem::path link = folder.path / "link.json";
  std::filesystem::create_symlink(file, link);
  replace_file(link, "through the link", "cannot write model");
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  std::ifstream target(file, std::ios::binary);
  EXPECT_EQ(contents(target), "through the link");
  replace_file(folder.path / "fresh.json", "first", "cannot write model");
  std::ifstream fresh(folder.path / "fresh.json", std::ios::binary);
  EXPECT_EQ(contents(fresh), "first");
  EXPECT_EQ(folder.names(), (std::vector<std::string>{"fresh.json", "link.json", "model.json"}));
}

// A save that cannot finish (here the file-size limit cuts its write) raises, leaves the file that
// was there as it was and removes what it wrote beside it; so does a missing folder.
TEST(ReplaceFile, AFailedWriteLeavesTheOldFileAndNothingBeside) {
  const ScratchFolder folder;
  const std::filesystem::path file = folder.path / "model.json";
  std::ofstream(file, std::ios::binary) << "old";
  const pid_t child = ::fork();
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{.rlim_cur = 4096, .rlim_max = RLIM_INFINITY};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    try {
      replace_file(file, std::string(100'000, 'n'), "cannot write model");
    } catch (const OSError& error) {
      _exit(std::string(error.what()).starts_with("cannot write model " + file.string() + ": ")
                ? 0
                : 2);
    }
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::ifstream after(file, std::ios::binary);
  EXPECT_EQ(contents(after), "old");
  EXPECT_EQ(folder.names(), std::vector<std::string>{"model.json"});
  EXPECT_THROW(replace_file(folder.path / "missing" / "x.json", "x", "cannot write model"),
               OSError);
}

// A file that is not there yet is made: at a full path, at a bare name in the working folder, and
// through a link naming a file still to be made, which stays a link.
TEST(ReplaceFile, MakesAFileNotThereYet) {
  const ScratchFolder folder;
  replace_file(folder.path / "model.json", "first", "cannot write model");
  std::ifstream made(folder.path / "model.json", std::ios::binary);
  EXPECT_EQ(contents(made), "first");

  std::filesystem::create_symlink("later.json", folder.path / "link.json");
  replace_file(folder.path / "link.json", "through the link", "cannot write model");
  EXPECT_TRUE(std::filesystem::is_symlink(folder.path / "link.json"));
  std::ifstream later(folder.path / "later.json", std::ios::binary);
  EXPECT_EQ(contents(later), "through the link");

  const pid_t child = ::fork();
  if (child == 0) {
    if (::chdir(folder.path.c_str()) != 0) _exit(2);
    try {
      replace_file("bare.json", "bare", "cannot write model");
    } catch (const OSError&) {
      _exit(1);
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::ifstream bare(folder.path / "bare.json", std::ios::binary);
  EXPECT_EQ(contents(bare), "bare");

  // A name as long as a folder takes leaves no room for a mark after it.
  const std::string longest(NAME_MAX, 'm');
  replace_file(folder.path / longest, "long", "cannot write model");
  replace_file(folder.path / longest, "longer", "cannot write model");
  std::ifstream long_named(folder.path / longest, std::ios::binary);
  EXPECT_EQ(contents(long_named), "longer");
  EXPECT_EQ(folder.names(), (std::vector<std::string>{"bare.json", "later.json", "link.json",
                                                      longest, "model.json"}));
}

// What a path opens that is no regular file is written into and stays what it was: a FIFO with
// a reader gets the bytes, more than its buffer holds; so does the pipe behind /dev/stdout; a null
// device takes them. A FIFO nobody reads is refused at once, and a pipe whose reader leaves in the
// middle raises instead of ending the process with SIGPIPE.
TEST(ReplaceFile, WritesIntoAFifoADeviceOrAPipeAndKeepsTheNode) {
  const ScratchFolder folder;
  const std::string model(1 << 20, 'm');  // many times a pipe's buffer

  const std::filesystem::path fifo = folder.path / "model.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  try {
    replace_file(fifo, model, "cannot write model");
    ADD_FAILURE() << "saved with no reader";
  } catch (const OSError& error) {
    EXPECT_EQ(std::string(error.what()),
              "cannot write model " + fifo.string() + ": a pipe with no reader");
  }
  // A reader open before the save starts, so the save finds it.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  std::atomic<bool> saved = false;
  std::string failure;
  std::thread saver([&] {
    try {
      replace_file(fifo, model, "cannot write model");
    } catch (const std::exception& error) {
      failure = error.what();
    }
    saved = true;
  });
  std::string got;
  char buffer[65536];
  for (bool last_round = false;;) {
    const bool done = saved.load();
    const ssize_t n = ::read(reader, buffer, sizeof buffer);
    if (n > 0) {
      got.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno != EAGAIN) break;
    if (last_round) break;
    last_round = done;  // once the saver is done, one more round drains what it left
    if (!done) ::usleep(1000);
  }
  saver.join();
  ::close(reader);
  EXPECT_EQ(failure, "");
  EXPECT_EQ(got.size(), model.size());
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));

  // The pipe behind /dev/stdout, read to its end; then one whose reader leaves after a byte.
  for (const bool reader_leaves : {false, true}) {
    SCOPED_TRACE(reader_leaves ? "the reader leaves" : "the reader reads it all");
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t child = test_support::fork_child([&] {
      ::close(out[0]);
      ::dup2(out[1], 1);
      ::close(out[1]);
      try {
        replace_file("/dev/stdout", model, "cannot write model");
      } catch (const OSError& error) {
        const std::string text = error.what();
        const bool refused = text == "cannot write model /dev/stdout: Broken pipe" ||
                             text == "cannot write model /dev/stdout: a pipe with no reader";
        return reader_leaves && refused ? 0 : 3;
      }
      return reader_leaves ? 4 : 0;
    });
    ::close(out[1]);
    std::string piped;
    for (ssize_t n; (n = ::read(out[0], buffer, reader_leaves ? 1 : sizeof buffer)) > 0;) {
      piped.append(buffer, static_cast<std::size_t>(n));
      if (reader_leaves) break;
    }
    ::close(out[0]);
    EXPECT_EQ(test_support::exit_code_of(child), 0);  // -1: ended by a signal
    if (!reader_leaves) EXPECT_EQ(piped, model);
  }

  // A null device of this folder's own, so that a fault cannot replace the system's.
  const std::filesystem::path device = folder.path / "null";
  if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
    replace_file(device, model, "cannot write model");
    EXPECT_TRUE(std::filesystem::is_character_file(device));
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"model.fifo", "null"}));
  }
}

// A path that cannot be looked at, or whose folder cannot be written, raises the library's error
// naming it; a dangling link is followed to the file it names, which is made; a FIFO nobody reads
// is refused and a device written, both kept.
TEST(ReplaceFile, APathLeadingToNoRegularFileRaisesOSErrorNamingIt) {
  const test_support::HostilePaths paths(".json");
  for (const test_support::HostilePath& hostile : paths.all()) {
    SCOPED_TRACE(hostile.label);
    const bool written = hostile.kind == test_support::HostileKind::DANGLING_LINK ||
                         hostile.kind == test_support::HostileKind::DEVICE;
    try {
      replace_file(hostile.path, "model", "cannot write model");
      EXPECT_TRUE(written);
    } catch (const OSError& error) {
      EXPECT_FALSE(written) << error.what();
      EXPECT_TRUE(std::string(error.what())
                      .starts_with("cannot write model " + hostile.path.string() + ": "))
          << error.what();
    }
  }
  EXPECT_TRUE(std::filesystem::is_regular_file(paths.folder() / "later.json"));
  for (const test_support::HostilePath& hostile : paths.all()) {
    if (hostile.kind == test_support::HostileKind::FIFO) {
      EXPECT_TRUE(std::filesystem::is_fifo(hostile.path));
    }
    if (hostile.kind == test_support::HostileKind::DEVICE) {
      EXPECT_TRUE(std::filesystem::is_character_file(hostile.path));
    }
  }
  try {
    replace_file(paths.folder(), "model", "cannot write model");
    ADD_FAILURE() << "a folder replaced";
  } catch (const OSError& error) {
    EXPECT_EQ(std::string(error.what()),
              "cannot write model " + paths.folder().string() + ": Is a directory");
  }
}

// The file written beside takes the owner and group of the one it replaces: a service running as
// root keeps a user's model that user's; a member of the file's group keeps the group (it may not
// give the file away); a saver who may set neither makes the file its own. The permission bits
// are kept in every case, set-id bits included.
TEST(ReplaceFile, KeepsTheOwnerAndGroupOfTheFileItReplaces) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make files of other users";
  struct Case {
    std::string label;
    uid_t saver;  // 0: root
    gid_t saver_group;
    std::vector<gid_t> saver_groups;
    mode_t mode;
    uid_t expected_owner;
    gid_t expected_group;
  };
  const std::vector<Case> cases = {
      {"root over a user's model", 0, 0, {}, 06750, 1000, 1000},
      {"a member of the file's group", 1001, 1001, {1001, 1000}, 0660, 1001, 1000},
      {"a saver of neither", 1001, 1001, {1001}, 0666, 1001, 1001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const ScratchFolder folder;
    ::chmod(folder.path.c_str(), 0777);
    const std::filesystem::path model = folder.path / "model.json";
    std::ofstream(model) << "old";
    ASSERT_EQ(::chown(model.c_str(), c.saver == 0 ? 1000 : 1002, 1000), 0);
    ASSERT_EQ(::chmod(model.c_str(), c.mode), 0);
    // The saver works from inside the folder, so that the folders above need not let it through.
    const pid_t child = test_support::fork_child([&] {
      if (::chdir(folder.path.c_str()) != 0) return 3;
      if (c.saver != 0 && (::setgroups(c.saver_groups.size(), c.saver_groups.data()) != 0 ||
                           ::setgid(c.saver_group) != 0 || ::setuid(c.saver) != 0)) {
        return 4;
      }
      replace_file("model.json", "new", "cannot write model");
      return 0;
    });
    ASSERT_EQ(test_support::exit_code_of(child), 0);
    struct stat info {};
    ASSERT_EQ(::stat(model.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, c.expected_owner);
    EXPECT_EQ(info.st_gid, c.expected_group);
    EXPECT_EQ(info.st_mode & 07777, c.mode);
    std::ifstream after(model, std::ios::binary);
    EXPECT_EQ(contents(after), "new");
    EXPECT_EQ(folder.names(), std::vector<std::string>{"model.json"});
  }
}

}  // namespace
}  // namespace korvel::host
