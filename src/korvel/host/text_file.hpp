// Reading a whole outside file: its bytes, or its text when it must be UTF-8.
//
// Only a regular file is read (links followed): a folder, a named pipe, a socket or a device is
// refused before any byte is read, so a FIFO cannot hold the caller and /dev/zero cannot fill its
// memory. Every read takes a cap on the bytes it accepts; a larger file is refused with a
// ValueError after at most one byte past the cap, whatever the file's size claims.
//
//   std::string text = korvel::host::read_utf8_file("plugin.yaml", 1024 * 1024);
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace korvel::host {

// The bytes of the regular file at `path`. Raises OSError naming the path and the reason ("Is a
// directory", "Permission denied", "not a regular file") when it names no regular file (missing,
// a folder, a FIFO, a device) or cannot be opened or read, and ValueError when it holds more than
// `max_bytes` bytes.
std::string read_file_bytes(const std::filesystem::path& path, std::size_t max_bytes);

// `read_file_bytes`, checked as well-formed UTF-8 (ValueError when it is not).
std::string read_utf8_file(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace korvel::host
