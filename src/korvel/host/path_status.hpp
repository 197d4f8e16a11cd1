// Asking the file system about a path without letting an error foreign to the library escape:
// the failures of `std::filesystem` calls (their error-code forms) and of system calls become the
// library's OSError, naming the path and the system's reason, so a host's one handler for
// korvel::Exception sees them.
//
//   const std::filesystem::path path = "korvel.yaml";
//   if (std::filesystem::exists(korvel::host::path_status(path, "cannot read file"))) {
//     // there to read; a link loop or a name too long raised OSError instead of answering
//   }
//   std::error_code error;
//   std::filesystem::create_directories("logs", error);
//   if (error) korvel::host::raise_path_error("cannot create folder", "logs", error);
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace korvel::host {

// Raises OSError "<what> <path>: <reason>", the reason being the error's own text
// ("Permission denied", "Too many levels of symbolic links") or the one given.
[[noreturn]] void raise_path_error(std::string_view what, const std::filesystem::path& path,
                                   std::error_code error);
[[noreturn]] void raise_path_error(std::string_view what, const std::filesystem::path& path,
                                   std::string_view reason);

// The status of what `path` names, links followed, as `std::filesystem::status` gives it: type
// `not_found` for a path that names nothing (missing, a dangling link, a part that is no
// folder). A path that cannot be looked at (a link loop, a part longer than a folder takes, a
// folder without search permission) raises OSError with `what`, as `raise_path_error` words it.
std::filesystem::file_status path_status(const std::filesystem::path& path, std::string_view what);

}  // namespace korvel::host
