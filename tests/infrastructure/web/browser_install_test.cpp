#include "korvel/infrastructure/web/internal/browser_install.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "own_temporary_folder.hpp"

namespace korvel::infrastructure::web::internal {
namespace {

namespace fs = std::filesystem;

// A process holding `file` locked, as a profile's owner does, until the object goes; in another
// process, so nothing of this one (its PID namespace, its /proc view) tells about it.
class LockHolder {
 public:
  explicit LockHolder(const fs::path& file) {
    std::array<int, 2> held{};
    EXPECT_EQ(pipe(held.data()), 0);
    EXPECT_EQ(pipe(release_.data()), 0);
    pid_ = fork();
    if (pid_ == 0) {
      close(release_[1]);
      const int lock = open(file.c_str(), O_RDONLY);
      char byte = flock(lock, LOCK_EX) == 0 ? 1 : 0;
      (void)!write(held[1], &byte, 1);
      (void)!read(release_[0], &byte, 1);
      _exit(0);
    }
    char byte = 0;
    EXPECT_EQ(read(held[0], &byte, 1), 1);
    EXPECT_EQ(byte, 1);
    close(held[0]);
    close(held[1]);
  }
  ~LockHolder() {
    close(release_[1]);
    waitpid(pid_, nullptr, 0);
    close(release_[0]);
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

 private:
  pid_t pid_ = -1;
  std::array<int, 2> release_{};
};

TEST(ProfileFolder, RemovesOnlyThisUsersFoldersWhoseLockNobodyHolds) {
  const OwnTemporaryFolder temporary;
  const ProfileFolder live("korvel-probe");
  struct Case {
    const char* name;
    const char* folder;
    const char* file;  // made empty in the folder; none: nothing in it
    bool held;         // by another process
    bool removed;
  };
  const std::vector<Case> cases = {
      {"its owner ended (in this PID namespace or another, its number free or reused)",
       "korvel-probe-ended", "korvel-owner.lock", false, true},
      {"its owner runs, whether or not this process can see it", "korvel-probe-held",
       "korvel-owner.lock", true, false},
      {"its lock file is still being made", "korvel-probe-unnamed", ".korvel-owner.lock.new", false,
       false},
      {"an owner file that takes no lock (an older build's)", "korvel-probe-older", "korvel-owner",
       false, false},
      {"nothing in it", "korvel-probe-empty", nullptr, false, false},
      {"another prefix", "korvel-other-ended", "korvel-owner.lock", false, false},
  };
  std::vector<std::unique_ptr<LockHolder>> holders;
  for (const Case& planted : cases) {
    fs::create_directory(temporary.path() / planted.folder);
    if (planted.file == nullptr) continue;
    const fs::path file = temporary.path() / planted.folder / planted.file;
    std::ofstream(file) << "1\n";
    if (planted.held) holders.push_back(std::make_unique<LockHolder>(file));
  }
  // A link in the temporary folder to a folder elsewhere that looks abandoned.
  const fs::path elsewhere = temporary.path() / "elsewhere";
  fs::create_directory(elsewhere);
  std::ofstream(elsewhere / "korvel-owner.lock") << "1\n";
  fs::create_directory_symlink(elsewhere, temporary.path() / "korvel-probe-link");

  ProfileFolder::remove_abandoned("korvel-probe");

  for (const Case& planted : cases) {
    EXPECT_EQ(!fs::exists(temporary.path() / planted.folder), planted.removed) << planted.name;
  }
  EXPECT_TRUE(fs::exists(live.path())) << "a folder of this process";
  EXPECT_TRUE(fs::is_symlink(temporary.path() / "korvel-probe-link"));
  EXPECT_TRUE(fs::exists(elsewhere / "korvel-owner.lock"));
}

// A folder left by a program that ended without a word (killed) goes at the next cleanup; its
// own object's removal takes it too.
TEST(ProfileFolder, AFolderGoesWithItsOwnersEnd) {
  const OwnTemporaryFolder temporary;
  std::array<int, 2> made{};
  ASSERT_EQ(pipe(made.data()), 0);
  const pid_t program = fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    const ProfileFolder folder("korvel-probe");
    const std::string path = folder.path();
    (void)!write(made[1], path.data(), path.size());
    close(made[1]);
    pause();
    _exit(0);
  }
  close(made[1]);
  std::string path(256, '\0');
  path.resize(static_cast<std::size_t>(std::max<ssize_t>(0, read(made[0], path.data(), 256))));
  close(made[0]);
  ASSERT_FALSE(path.empty());
  ProfileFolder::remove_abandoned("korvel-probe");
  EXPECT_TRUE(fs::exists(path)) << "its owner still runs";
  kill(program, SIGKILL);
  ASSERT_EQ(waitpid(program, nullptr, 0), program);
  ProfileFolder::remove_abandoned("korvel-probe");
  EXPECT_FALSE(fs::exists(path)) << "its owner was killed";
}

}  // namespace
}  // namespace korvel::infrastructure::web::internal
