#include "korvel/host/text_file.hpp"

#include <gtest/gtest.h>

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
  EXPECT_EQ(read_utf8_file(file.path), text);
  EXPECT_EQ(read_utf8_file(file.path, text.size()), text);
  EXPECT_THROW(read_utf8_file(file.path, text.size() - 1), ValueError);
  EXPECT_THROW(read_utf8_file(file.path, 0), ValueError);
  const ScratchFile empty("");
  EXPECT_EQ(read_utf8_file(empty.path, 0), "");
}

TEST(ReadUtf8File, RefusesFoldersMissingFilesAndBytesThatAreNotUtf8) {
  const ScratchFile bad(std::string(70'000, 'a') + "\xff");
  EXPECT_THROW(read_utf8_file(bad.path), ValueError);
  EXPECT_THROW(read_utf8_file(std::filesystem::temp_directory_path()),
               std::filesystem::filesystem_error);
  EXPECT_THROW(read_utf8_file(bad.path.string() + ".missing"), std::filesystem::filesystem_error);
}

}  // namespace
}  // namespace korvel::host
