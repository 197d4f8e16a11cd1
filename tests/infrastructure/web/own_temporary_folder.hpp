// A temporary folder of a test's own, made the system's one (TMPDIR) while the object lives.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace korvel::infrastructure::web {

class OwnTemporaryFolder {
 public:
  OwnTemporaryFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "korvel-test-tmp-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
    const char* old = getenv("TMPDIR");
    if (old != nullptr) old_ = old;
    setenv("TMPDIR", path_.c_str(), 1);
  }
  ~OwnTemporaryFolder() {
    if (old_.empty()) {
      unsetenv("TMPDIR");
    } else {
      setenv("TMPDIR", old_.c_str(), 1);
    }
    std::filesystem::remove_all(path_);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::string old_;
};

}  // namespace korvel::infrastructure::web
