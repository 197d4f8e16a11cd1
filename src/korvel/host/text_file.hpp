// Reading a whole outside file (its bytes, or its text when it must be UTF-8), and replacing a
// file the library writes and reads back whole.
//
// Only a regular file is read (links followed): a folder, a named pipe, a socket or a device is
// refused before any byte is read, so a FIFO cannot hold the caller and /dev/zero cannot fill its
// memory. Every read takes a cap on the bytes it accepts; a larger file is refused with a
// ValueError after at most one byte past the cap, whatever the file's size claims.
//
// A file is replaced by writing its new bytes beside it, flushing them to the disk and renaming
// them over it, so a reader meanwhile, or after a crash, reads the old file or the new one whole.
//
//   std::string text = korvel::host::read_utf8_file("plugin.yaml", 1024 * 1024);
//   korvel::host::replace_file("model.json", text, "cannot write model file");
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace korvel::host {

// The bytes of the regular file at `path`. Raises OSError naming the path and the reason ("Is a
// directory", "Permission denied", "not a regular file") when it names no regular file (missing,
// a folder, a FIFO, a device) or cannot be opened or read, and ValueError when it holds more than
// `max_bytes` bytes.
std::string read_file_bytes(const std::filesystem::path& path, std::size_t max_bytes);

// `read_file_bytes`, checked as well-formed UTF-8 (ValueError when it is not).
std::string read_utf8_file(const std::filesystem::path& path, std::size_t max_bytes);

// Makes the file at `path` hold `bytes`, whole: they are written to a new file in the same folder,
// flushed to the disk and renamed over `path` (a symbolic link at `path` is followed, so the file
// it names is replaced). A file that was there keeps its permission bits; a new one gets those the
// process's umask leaves of 0666. Raises std::filesystem::filesystem_error with `what`, the path
// and the reason when the folder is missing or unwritable or a write fails; the file that was
// there is then untouched and nothing is left beside it.
void replace_file(const std::filesystem::path& path, std::string_view bytes, const char* what);

}  // namespace korvel::host
