#include "korvel/infrastructure/web/internal/browser_install.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace korvel::infrastructure::web::internal {
namespace {

namespace fs = std::filesystem;

// A temporary folder of the test's own, made the system's one while the object lives.
class OwnTemporaryFolder {
 public:
  OwnTemporaryFolder() {
    std::string pattern = (fs::temp_directory_path() / "korvel-install-test-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
    const char* old = std::getenv("TMPDIR");
    if (old != nullptr) old_ = old;
    setenv("TMPDIR", path_.c_str(), 1);
  }
  ~OwnTemporaryFolder() {
    if (old_.empty()) {
      unsetenv("TMPDIR");
    } else {
      setenv("TMPDIR", old_.c_str(), 1);
    }
    fs::remove_all(path_);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  std::string old_;
};

// A process number that no running process has: a child already reaped.
pid_t ended_process() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

std::string pid_namespace() { return fs::read_symlink("/proc/self/ns/pid").string(); }

TEST(ProfileFolder, RemovesOnlyThisUsersFoldersWhoseProcessHasEnded) {
  const OwnTemporaryFolder temporary;
  const std::string own_record = [] {
    const ProfileFolder own("korvel-probe");
    std::ifstream in(fs::path(own.path()) / "korvel-owner");
    std::string record;
    std::getline(in, record);
    return record;
  }();
  const std::string own_start =
      own_record.substr(own_record.find(' ') + 1, own_record.rfind(' ') - own_record.find(' ') - 1);
  const std::string ended = std::to_string(ended_process());
  struct Case {
    const char* name;
    const char* folder;
    std::string owner;  // empty: no owner file
    bool removed;
  };
  const std::vector<Case> cases = {
      {"its process ended", "korvel-probe-ended", ended + " 1 " + pid_namespace(), true},
      {"its number now names a later process", "korvel-probe-reused",
       std::to_string(getpid()) + " 1 " + pid_namespace(), true},
      {"its process runs", "korvel-probe-live",
       std::to_string(getpid()) + " " + own_start + " " + pid_namespace(), false},
      {"a process of another PID namespace", "korvel-probe-container", ended + " 1 pid:[1]", false},
      {"no owner written", "korvel-probe-unowned", "", false},
      {"another prefix", "korvel-other-ended", ended + " 1 " + pid_namespace(), false},
  };
  for (const Case& planted : cases) {
    fs::create_directory(temporary.path() / planted.folder);
    if (!planted.owner.empty()) {
      std::ofstream(temporary.path() / planted.folder / "korvel-owner") << planted.owner << '\n';
    }
  }
  // A link in the temporary folder to a folder elsewhere that looks abandoned.
  const fs::path elsewhere = temporary.path() / "elsewhere";
  fs::create_directory(elsewhere);
  std::ofstream(elsewhere / "korvel-owner") << ended << " 1 " << pid_namespace() << '\n';
  fs::create_directory_symlink(elsewhere, temporary.path() / "korvel-probe-link");

  ProfileFolder::remove_abandoned("korvel-probe");

  for (const Case& planted : cases) {
    EXPECT_EQ(!fs::exists(temporary.path() / planted.folder), planted.removed) << planted.name;
  }
  EXPECT_TRUE(fs::is_symlink(temporary.path() / "korvel-probe-link"));
  EXPECT_TRUE(fs::exists(elsewhere / "korvel-owner"));
}

}  // namespace
}  // namespace korvel::infrastructure::web::internal
