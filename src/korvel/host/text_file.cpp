#include "korvel/host/text_file.hpp"

#include <cerrno>
#include <fstream>
#include <iterator>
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
  if (max_bytes) {
    // One byte past the cap is enough to know the file is too large, whatever its real size.
    text.resize(*max_bytes + 1);
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(file.gcount()));
    if (text.size() > *max_bytes) {
      throw ValueError(fmt::format("file {} holds more than {} bytes", path.string(), *max_bytes));
    }
  } else {
    text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  if (file.bad()) {
    throw std::filesystem::filesystem_error("cannot read file", path,
                                            std::make_error_code(std::errc::io_error));
  }
  unicode::check_utf8(text);
  return text;
}

}  // namespace korvel::host
