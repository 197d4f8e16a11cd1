#include "korvel/host/text_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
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

}  // namespace
}  // namespace korvel::host
