// Reading a whole outside file (its bytes, or its text when it must be UTF-8), and replacing a
// file the library writes and reads back whole.
//
// Only a regular file is read (links followed): a folder, a named pipe, a socket or a device is
// refused before any byte is read, so a FIFO cannot hold the caller and /dev/zero cannot fill its
// memory. Every read takes a cap on the bytes it accepts; a larger file is refused with a
// ValueError after at most one byte past the cap, whatever the file's size claims.
//
// A regular file is replaced by writing its new bytes beside it, flushing them to the disk and
// renaming them over it, so a reader meanwhile, or after a crash, reads the old file or the new one
// whole; a FIFO or a device is written into, never replaced.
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

// Makes the file at `path` hold `bytes`. A regular file, or a path that names nothing yet, is
// replaced whole: the bytes are written to a new file in the same folder, flushed to the disk and
// renamed over it (a symbolic link at `path` is followed, so the file it names is replaced). The
// new file takes the old one's owner, group and permission bits. A saver that may not give a file
// away (one that is not root) keeps the old group alone where it is one of the saver's groups;
// where neither can be kept, the file becomes the saver's, under the saver's user and group, with
// the old permission bits. Access lists and other extended attributes are not carried over. A
// new file gets the bits the process's umask leaves of 0666.
//
// Anything else `path` opens is written into, as by any other writer, and stays what it was: a
// FIFO (opened without waiting: one with no reader raises at once), a device, the pipe or
// terminal behind /dev/stdout, and a regular file that no folder names any more (a deleted file
// behind a /proc link), which is emptied first. A pipe whose reader leaves during the write
// raises ("Broken pipe"); no SIGPIPE reaches the process.
//
// Raises OSError "<what> <path>: <reason>" when `path` names a folder or cannot be looked at (a
// link loop, a part longer than a folder takes, a folder without search permission), when the
// folder is missing or unwritable, or when a write fails; a file that was to be replaced is then
// untouched and nothing is left beside it.
void replace_file(const std::filesystem::path& path, std::string_view bytes, const char* what);

}  // namespace korvel::host
