#include "korvel/infrastructure/web/internal/browser_install.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "korvel/async/to_thread.hpp"
#include "korvel/host/errors.hpp"

extern char** environ;

namespace korvel::infrastructure::web::internal {

namespace {

bool is_executable(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error) && access(path.c_str(), X_OK) == 0;
}

void remove_folder(const std::string& path) noexcept {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

// The file in a profile folder that its owner holds locked for the folder's whole life. A folder
// whose lock can be taken has no owner left, whatever the PID namespace, /proc view or reused
// process number of either side; one where the file cannot be opened is not judged.
constexpr const char* kLockFile = "korvel-owner.lock";
// Its name while it is made: a folder without a lock file is never taken for abandoned, so the
// file gets its name only once locked.
constexpr const char* kUnnamedLockFile = ".korvel-owner.lock.new";

std::string temporary_folder() {
  std::error_code error;
  const std::filesystem::path base = std::filesystem::temp_directory_path(error);
  return error ? "/tmp" : base.string();
}

// Removes `folder` when its lock can be taken. The lock is held while it goes, and checked to be
// still the folder's (another cleanup may have removed the folder and a new one taken its name).
void remove_if_unowned(const std::filesystem::path& folder) {
  const std::filesystem::path lock_path = folder / kLockFile;
  const int lock = open(lock_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (lock < 0) return;
  struct stat held {};
  struct stat named {};
  if (flock(lock, LOCK_EX | LOCK_NB) == 0 && fstat(lock, &held) == 0 &&
      lstat(lock_path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
      held.st_ino == named.st_ino) {
    remove_folder(folder.string());
  }
  close(lock);
}

// Makes the folder's lock file, locked, and returns its descriptor; -1 where the system takes no
// lock there (the folder is then never taken for abandoned, and goes only with its object).
int lock_folder(const std::string& folder) {
  const std::string unnamed = folder + "/" + kUnnamedLockFile;
  const int lock =
      open(unnamed.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock < 0) return -1;
  // The process number is for people looking; the lock is what tells.
  const std::string owner = std::to_string(getpid()) + "\n";
  if (flock(lock, LOCK_EX | LOCK_NB) != 0 ||
      write(lock, owner.data(), owner.size()) != static_cast<ssize_t>(owner.size()) ||
      rename(unnamed.c_str(), (folder + "/" + kLockFile).c_str()) != 0) {
    unlink(unnamed.c_str());
    close(lock);
    return -1;
  }
  return lock;
}

}  // namespace

std::optional<std::string> find_program(std::initializer_list<std::string_view> names) {
  const char* search_path = std::getenv("PATH");
  const std::string_view folders = search_path != nullptr ? search_path : "/usr/bin:/bin";
  for (const std::string_view name : names) {
    if (name.find('/') != std::string_view::npos) {
      if (is_executable(std::string(name))) return std::string(name);
      continue;
    }
    std::size_t start = 0;
    while (start <= folders.size()) {
      const std::size_t end = std::min(folders.find(':', start), folders.size());
      const std::string_view folder = folders.substr(start, end - start);
      const std::string candidate = fmt::format("{}/{}", folder.empty() ? "." : folder, name);
      if (is_executable(candidate)) return candidate;
      start = end + 1;
    }
  }
  return std::nullopt;
}

std::map<std::string, std::string> environment_with(const std::string& name, std::string value) {
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos || equals == 0) continue;
    variables[std::string(text.substr(0, equals))] = std::string(text.substr(equals + 1));
  }
  variables[name] = std::move(value);
  return variables;
}

ProfileFolder::ProfileFolder(std::string_view prefix) {
  std::string pattern = fmt::format("{}/{}-XXXXXX", temporary_folder(), prefix);
  if (mkdtemp(pattern.data()) == nullptr) {
    throw RuntimeError(fmt::format("cannot make a browser profile folder '{}': {}", pattern,
                                   std::strerror(errno)));
  }
  path_ = std::move(pattern);
  lock_ = lock_folder(path_);
}

void ProfileFolder::remove_abandoned(std::string_view prefix) noexcept {
  const std::string start = std::string(prefix) + "-";
  std::error_code error;
  for (std::filesystem::directory_iterator entries(temporary_folder(), error), end;
       !error && entries != end; entries.increment(error)) {
    const std::filesystem::directory_entry& entry = *entries;
    const std::string name = entry.path().filename().string();
    struct stat status {};
    // Only real folders of this user: never one a link points to, never another user's.
    if (!name.starts_with(start) || lstat(entry.path().c_str(), &status) != 0 ||
        !S_ISDIR(status.st_mode) || status.st_uid != geteuid()) {
      continue;
    }
    remove_if_unowned(entry.path());
  }
}

ProfileFolder::~ProfileFolder() {
  if (!path_.empty()) remove_folder(path_);
  if (lock_ >= 0) close(lock_);
}

async::Task<std::unique_ptr<ProfileFolder>> fresh_profile(std::string prefix) {
  co_await async::to_thread([prefix] { ProfileFolder::remove_abandoned(prefix); });
  co_return std::make_unique<ProfileFolder>(prefix);
}

async::Task<void> ProfileFolder::remove() {
  if (path_.empty()) co_return;
  co_await async::to_thread([path = path_] { remove_folder(path); });
  path_.clear();
  // Only once the folder is gone: until then no cleanup may take it for abandoned.
  if (lock_ >= 0) close(std::exchange(lock_, -1));
}

}  // namespace korvel::infrastructure::web::internal
