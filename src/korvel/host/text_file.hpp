// Reading a whole text file that must be UTF-8.
//
// `read_utf8_file` gives the bytes of a file after checking they are well-formed UTF-8. A path
// that names a folder or cannot be opened raises `std::filesystem::filesystem_error`; bytes that
// are not UTF-8 raise ValueError. With `max_bytes`, a file larger than that is refused with a
// ValueError before its text is checked, so a reader of small documents never holds a huge one.
//
//   std::string text = korvel::host::read_utf8_file("plugin.yaml", 1024 * 1024);
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace korvel::host {

// The text of the file at `path`. Raises filesystem_error when it is a folder or cannot be read,
// ValueError when it holds more than `max_bytes` bytes or is not well-formed UTF-8.
std::string read_utf8_file(const std::filesystem::path& path,
                           std::optional<std::size_t> max_bytes = std::nullopt);

}  // namespace korvel::host
