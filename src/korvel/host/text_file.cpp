#include "korvel/host/text_file.hpp"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "korvel/host/errors.hpp"
#include "korvel/host/unicode.hpp"

namespace korvel::host {

std::string read_utf8_file(const std::filesystem::path& path,
                           std::optional<std::size_t> max_bytes) {
  if (std::filesystem::is_directory(path)) {
    throw std::filesystem::filesystem_error("cannot read file", path,
                                            std::make_error_code(std::errc::is_a_directory));
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    throw std::filesystem::filesystem_error("cannot read file", path,
                                            std::error_code(errno, std::generic_category()));
  }
  std::string text;
  // One byte past the cap is enough to know the file is too large, whatever its real size. The
  // text grows as it is read, in blocks (a character iterator is several times slower on large
  // files): a buffer of the cap's size up front would be cleared for every small file.
  const std::size_t limit =
      max_bytes ? std::min(*max_bytes, std::string::npos - 1) + 1 : std::string::npos;
  char chunk[64 * 1024];
  while (text.size() < limit && file) {
    file.read(chunk, static_cast<std::streamsize>(std::min(sizeof chunk, limit - text.size())));
    text.append(chunk, static_cast<std::size_t>(file.gcount()));
  }
  if (max_bytes && text.size() > *max_bytes) {
    throw ValueError(fmt::format("file {} holds more than {} bytes", path.string(), *max_bytes));
  }
  if (file.bad()) {
    throw std::filesystem::filesystem_error("cannot read file", path,
                                            std::make_error_code(std::errc::io_error));
  }
  unicode::check_utf8(text);
  return text;
}

}  // namespace korvel::host
