// Log lines written to one stream, each tried whatever the write before it met. Not part of the
// interface.
#pragma once

#include <memory>
#include <ostream>
#include <string_view>

#include "korvel/logging/internal/write_failure.hpp"

namespace korvel::logging::internal {

class StreamLines {
 public:
  // `stream` must not be null.
  explicit StreamLines(std::shared_ptr<std::ostream> stream);

  const std::shared_ptr<std::ostream>& stream() const noexcept { return stream_; }

  // Writes `line` and a line feed and flushes. A failed state that an earlier write left is
  // cleared first: a stream refuses every write once one has failed, while the trouble (a full
  // disk, a reader away) may have passed. A refused write is told through the failure notice.
  // A pipe whose reader has gone, or a file at the process's size limit, refuses the write; it
  // never raises a signal.
  //
  // The standard streams write to a descriptor number the host may close, and whatever the host
  // opens next takes that number. So after a failure standard output (or error) is tried again
  // while its number names an open file, the one that failed or another the host pointed it at
  // (`dup2`); once a failed stream's number names nothing, the stream is never written again,
  // and no log line lands in a file the host opens for itself after closing the number.
  // Not locked: the owner serialises the calls.
  void write(std::string_view line);

 private:
  std::shared_ptr<std::ostream> stream_;
  WriteFailureNotice failures_;
  int descriptor_;         // the number a standard stream writes to, else -1
  bool given_up_ = false;  // `descriptor_` named nothing after a failed write
};

}  // namespace korvel::logging::internal
