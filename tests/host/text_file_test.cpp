#include "korvel/host/text_file.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "korvel/host/errors.hpp"
#include "korvel/host/ids.hpp"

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
    } catch (const std::filesystem::filesystem_error& error) {
      _exit(std::string(error.what()).find("cannot write model") != std::string::npos ? 0 : 2);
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
               std::filesystem::filesystem_error);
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
    } catch (const std::filesystem::filesystem_error&) {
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

}  // namespace
}  // namespace korvel::host
