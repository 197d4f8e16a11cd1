#include "korvel/host/text_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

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
  // A folder, a pipe with no writer (which would block an open for good) and an endless device.
  for (const std::filesystem::path& path :
       {std::filesystem::temp_directory_path(), fifo, std::filesystem::path("/dev/zero"),
        std::filesystem::path(bad.path.string() + ".missing")}) {
    SCOPED_TRACE(path.string());
    try {
      read_file_bytes(path, kCap);
      ADD_FAILURE() << "read";
    } catch (const std::filesystem::filesystem_error& error) {
      EXPECT_EQ(error.path1(), path);
    }
  }
  std::filesystem::remove(fifo);
}

}  // namespace
}  // namespace korvel::host
