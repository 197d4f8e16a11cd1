// A file that log lines are appended to, one whole line per write, which keeps working after a
// write has failed. Not part of the interface.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "korvel/logging/internal/file_identity.hpp"

namespace korvel::logging::internal {

class AppendFile {
 public:
  // Opens (creating when missing) the file at `path` for appending. Raises OSError when it cannot
  // be opened.
  explicit AppendFile(const std::filesystem::path& path);
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // Appends `line` and a line feed in one write; 0 when all of it was written, else the system's
  // error number. Every call tries again, whatever an earlier one met: the one after a failure
  // first opens the path anew (so a file removed or replaced meanwhile is written, and a
  // descriptor gone bad is dropped) and ends the piece of a line a failed write may have left, so
  // the next line starts on a line of its own. A descriptor that someone else closed is never
  // written or closed again once a write found it closed or a reopen found its number naming
  // another file (it is not looked at before every write: that would cost each record a system
  // call). A FIFO whose reader left answers EPIPE, and a file at the process's size limit EFBIG,
  // never a signal (a limit is seen from the open after it was set: the first, or the reopen
  // after a failure).
  int append_line(std::string_view line);

 private:
  // Whether `fd_` still names the file it was opened on: a host may close a descriptor it does
  // not own, and the number then goes to whatever it opens next.
  bool holds_descriptor() const noexcept;
  // Closes `fd_` when it is still ours, and forgets it either way.
  void let_go() noexcept;
  // Opens the path anew after a failure; 0, or the error when there is nothing to write to.
  int reopen() noexcept;

  std::filesystem::path path_;  // absolute: a later change of the working folder moves nothing
  int fd_ = -1;
  std::optional<FileIdentity> named_;  // the file `fd_` was opened on
  bool signals_ =
      false;  // a write may raise SIGPIPE or SIGXFSZ (a FIFO, a file under a size limit)
  bool failed_ = false;
  bool torn_ = false;  // the file ends in part of a line
  std::string buffer_;
};

}  // namespace korvel::logging::internal
