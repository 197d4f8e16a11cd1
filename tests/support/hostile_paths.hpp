// Paths that lead to no ordinary file, for the tests of every reader and writer of outside files:
// a symbolic link loop, a part longer than a folder takes, a FIFO nobody writes, a device, a
// dangling link, a part that is a file, and a folder without search permission. Each test says
// what its entry point does with each kind; the library's readers raise OSError naming the path
// for all but the two that name nothing.
//
//   const test_support::HostilePaths paths(".yaml");
//   for (const auto& hostile : paths.all()) {
//     SCOPED_TRACE(hostile.label);
//     if (hostile.names_nothing()) ... else EXPECT_THROW(read(hostile.path), OSError);
//   }
#pragma once

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "korvel/host/ids.hpp"

namespace korvel::test_support {

enum class HostileKind {
  LINK_LOOP,
  LONG_PART,
  FIFO,
  DEVICE,
  DANGLING_LINK,
  FILE_AS_FOLDER,
  LOCKED
};

struct HostilePath {
  HostileKind kind;
  std::string label;
  std::filesystem::path path;

  // The path leads to nothing: a reader finds the file missing; a writer makes it (a dangling
  // link) or cannot (a part that is a file).
  bool names_nothing() const {
    return kind == HostileKind::DANGLING_LINK || kind == HostileKind::FILE_AS_FOLDER;
  }
};

// A fresh folder under the system's temporary folder holding one path of each kind, every name
// ending in `suffix`; removed with everything in it. The device is a null device of the folder's
// own where this process may make one (root), else /dev/null. The folder without search
// permission is left out where permissions do not hold (root).
class HostilePaths {
 public:
  explicit HostilePaths(const std::string& suffix) {
    std::filesystem::create_directories(folder_);
    const auto in_folder = [&](const std::string& name) { return folder_ / (name + suffix); };
    const std::filesystem::path loop = in_folder("loop");
    std::filesystem::create_symlink(loop.filename(), loop);
    const std::filesystem::path fifo = in_folder("fifo");
    ::mkfifo(fifo.c_str(), 0666);
    std::filesystem::path device = in_folder("null");
    if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) device = "/dev/null";
    const std::filesystem::path dangling = in_folder("dangling");
    std::filesystem::create_symlink(in_folder("later").filename(), dangling);
    std::ofstream(folder_ / "file") << "a file";
    paths_ = {
        {HostileKind::LINK_LOOP, "a symbolic link to itself", loop},
        {HostileKind::LONG_PART, "a name of 300 bytes", in_folder(std::string(300, 'n'))},
        {HostileKind::FIFO, "a FIFO nobody writes or reads", fifo},
        {HostileKind::DEVICE, "a null device", device},
        {HostileKind::DANGLING_LINK, "a link to a file not there yet", dangling},
        {HostileKind::FILE_AS_FOLDER, "a file taken for a folder",
         folder_ / "file" / ("x" + suffix)},
    };
    if (::geteuid() != 0) {
      std::filesystem::create_directories(folder_ / "locked");
      ::chmod((folder_ / "locked").c_str(), 0);
      paths_.push_back({HostileKind::LOCKED, "a folder without search permission",
                        folder_ / "locked" / ("x" + suffix)});
    }
  }
  ~HostilePaths() {
    ::chmod((folder_ / "locked").c_str(), 0700);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  HostilePaths(const HostilePaths&) = delete;
  HostilePaths& operator=(const HostilePaths&) = delete;

  const std::vector<HostilePath>& all() const { return paths_; }
  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_ =
      std::filesystem::temp_directory_path() / ("korvel-hostile-" + host::uuid4());
  std::vector<HostilePath> paths_;
};

}  // namespace korvel::test_support
