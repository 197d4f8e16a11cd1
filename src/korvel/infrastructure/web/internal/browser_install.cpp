#include "korvel/infrastructure/web/internal/browser_install.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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
  std::error_code error;
  const std::filesystem::path base = std::filesystem::temp_directory_path(error);
  std::string pattern = fmt::format("{}/{}-XXXXXX", error ? "/tmp" : base.string(), prefix);
  if (mkdtemp(pattern.data()) == nullptr) {
    throw RuntimeError(fmt::format("cannot make a browser profile folder '{}': {}", pattern,
                                   std::strerror(errno)));
  }
  path_ = std::move(pattern);
}

ProfileFolder::~ProfileFolder() {
  if (!path_.empty()) remove_folder(path_);
}

async::Task<void> ProfileFolder::remove() {
  if (path_.empty()) co_return;
  co_await async::to_thread([path = path_] { remove_folder(path); });
  path_.clear();
}

}  // namespace korvel::infrastructure::web::internal
