#include "korvel/infrastructure/web/internal/browser_install.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "korvel/async/to_thread.hpp"
#include "korvel/host/errors.hpp"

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

// The file in a profile folder that names its process: "<pid> <start time> <pid namespace>", the
// start time telling a process apart from a later one that got the same number, the namespace
// telling this machine's numbers from those of a container that shares the temporary folder.
constexpr const char* kOwnerFile = "korvel-owner";

// This process's PID namespace ("pid:[4026531836]"), or empty when it cannot be read.
std::string pid_namespace() {
  std::error_code error;
  const std::filesystem::path name = std::filesystem::read_symlink("/proc/self/ns/pid", error);
  return error ? std::string() : name.string();
}

// The start time of process `pid` (clock ticks after boot), or none when it does not run.
std::optional<std::string> start_time_of(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  const std::size_t name_end = line.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(name_end + 1));
  std::string field;
  // The fields after the name start at the state, the third; the start time is the 22nd.
  for (int number = 3; number <= 22; ++number) {
    if (!(fields >> field)) return std::nullopt;
  }
  return field;
}

std::string temporary_folder() {
  std::error_code error;
  const std::filesystem::path base = std::filesystem::temp_directory_path(error);
  return error ? "/tmp" : base.string();
}

bool owner_has_ended(const std::filesystem::path& folder) {
  std::ifstream in(folder / kOwnerFile);
  std::string pid;
  std::string started;
  std::string space;
  if (!(in >> pid >> started >> space)) return false;  // not one of ours, or still being made
  // A number of another namespace cannot be looked up from here: its process may well run.
  if (space != pid_namespace()) return false;
  return start_time_of(pid) != started;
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

ProfileFolder::ProfileFolder(std::string_view prefix) {
  std::string pattern = fmt::format("{}/{}-XXXXXX", temporary_folder(), prefix);
  if (mkdtemp(pattern.data()) == nullptr) {
    throw RuntimeError(fmt::format("cannot make a browser profile folder '{}': {}", pattern,
                                   std::strerror(errno)));
  }
  path_ = std::move(pattern);
  const std::string self = std::to_string(getpid());
  std::ofstream owner(path_ + "/" + kOwnerFile);
  owner << self << ' ' << start_time_of(self).value_or("") << ' ' << pid_namespace() << '\n';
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
    if (owner_has_ended(entry.path())) remove_folder(entry.path().string());
  }
}

ProfileFolder::~ProfileFolder() {
  if (!path_.empty()) remove_folder(path_);
}

async::Task<std::unique_ptr<ProfileFolder>> fresh_profile(std::string prefix) {
  co_await async::to_thread([prefix] { ProfileFolder::remove_abandoned(prefix); });
  co_return std::make_unique<ProfileFolder>(prefix);
}

async::Task<void> ProfileFolder::remove() {
  if (path_.empty()) co_return;
  co_await async::to_thread([path = path_] { remove_folder(path); });
  path_.clear();
}

}  // namespace korvel::infrastructure::web::internal
