#include "korvel/runtime/knowledge/loaders/internal/source_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include "korvel/host/internal/read_descriptor.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/unicode.hpp"

namespace korvel::runtime::knowledge::loaders::internal {
namespace {

[[noreturn]] void raise_os_error(int error, const std::string& source) {
  throw OSError(
      fmt::format("[Errno {}] {}: {}", error, std::strerror(error), host::repr_string(source)));
}

[[noreturn]] void raise_not_found(std::string_view kind, const std::string& source) {
  throw FileNotFoundError(fmt::format("{} source not found: {}", kind, source));
}

bool lies_under(const std::string& path, const std::string& root) {
  if (root == "/") return true;
  return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                          path[root.size()] == '/');
}

struct FileCloser {
  int fd;
  ~FileCloser() { ::close(fd); }
};

}  // namespace

std::string normal_path(std::string_view path) {
  std::string prefix;
  if (path.starts_with("//") && !path.starts_with("///")) {
    prefix = "//";
  } else if (path.starts_with('/')) {
    prefix = "/";
  }
  std::string out = prefix;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(pos, end - pos);
    if (!part.empty() && part != ".") {
      if (out.size() > prefix.size()) out += '/';
      out += part;
    }
    pos = end + 1;
  }
  return out.empty() ? std::string(".") : out;
}

std::string final_component(std::string_view path) {
  std::string normal = normal_path(path);
  size_t slash = normal.rfind('/');
  std::string name = slash == std::string::npos ? normal : normal.substr(slash + 1);
  return name == "." ? std::string() : name;
}

namespace {
size_t stem_dot(const std::string& name) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return std::string::npos;
  return dot;
}
}  // namespace

std::string title_stem(std::string_view path) {
  std::string name = final_component(path);
  size_t dot = stem_dot(name);
  return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string suffix(std::string_view path) {
  std::string name = final_component(path);
  size_t dot = stem_dot(name);
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

LoaderOptions resolve_roots(LoaderOptions options) {
  if (options.allowed_roots.empty()) {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) raise_os_error(errno, ".");
    options.allowed_roots.emplace_back(cwd);
  }
  for (auto& root : options.allowed_roots) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(root.c_str(), nullptr), &std::free);
    root = real ? std::string(real.get()) : normal_path(root);
  }
  return options;
}

std::string read_source(std::string_view kind, const std::string& source,
                        const LoaderOptions& options) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(source.c_str(), nullptr), &std::free);
  if (!real) {
    int error = errno;
    if (error == ENOENT || error == ENOTDIR || error == ELOOP || error == EINVAL) {
      raise_not_found(kind, source);
    }
    raise_os_error(error, source);
  }
  std::string resolved(real.get());
  bool allowed = false;
  for (const auto& root : options.allowed_roots) allowed = allowed || lies_under(resolved, root);
  if (!allowed) {
    throw PermissionError(fmt::format(
        "{} source outside the allowed roots: {} (resolves to {}; see LoaderOptions.allowed_roots)",
        kind, source, resolved));
  }
  // Non-blocking so that a FIFO cannot hold the open; the descriptor is then checked itself.
  int fd = ::open(resolved.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) {
    int error = errno;
    if (error == ENOENT || error == ELOOP) raise_not_found(kind, source);
    raise_os_error(error, source);
  }
  FileCloser closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) raise_os_error(errno, source);
  if (!S_ISREG(info.st_mode)) raise_not_found(kind, source);
  auto too_large = [&] {
    return ValueError(
        fmt::format("{} source {} is larger than {} bytes (LoaderOptions.max_file_bytes)", kind,
                    source, options.max_file_bytes));
  };
  if (info.st_size > options.max_file_bytes) throw too_large();
  std::optional<std::string> bytes;
  try {
    bytes = host::internal::read_descriptor(fd, static_cast<std::size_t>(options.max_file_bytes),
                                            static_cast<std::size_t>(info.st_size));
  } catch (const std::system_error& failure) {
    raise_os_error(failure.code().value(), source);
  }
  if (!bytes) throw too_large();
  return std::move(*bytes);
}

std::string decode_text(std::string bytes) {
  host::unicode::check_utf8(bytes);
  if (bytes.find('\r') == std::string::npos) return bytes;
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r') {
      out += '\n';
      if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    } else {
      out += bytes[i];
    }
  }
  return out;
}

}  // namespace korvel::runtime::knowledge::loaders::internal
