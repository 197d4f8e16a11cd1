// Log lines written to one stream, each tried whatever the write before it met. Not part of the
// interface.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string_view>

#include "korvel/logging/internal/file_identity.hpp"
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
  // A pipe whose reader has gone refuses the write; it never raises a signal.
  //
  // The standard streams write to a descriptor number the host may close, and whatever the host
  // opens next takes that number. So after a failure standard output (or error) is tried again
  // only while its number still names the file it named at the first write: once it names
  // nothing or another file, the stream is never written again, and no log line lands in a file
  // the host opened for itself.
  // Not locked: the owner serialises the calls.
  void write(std::string_view line);

 private:
  // Whether the line may go to the stream now.
  bool may_write();

  std::shared_ptr<std::ostream> stream_;
  WriteFailureNotice failures_;
  int descriptor_;                     // the number a standard stream writes to, else -1
  bool recorded_ = false;              // `named_` holds what the first write found
  std::optional<FileIdentity> named_;  // what `descriptor_` named at the first write, if anything
  bool failed_ = false;                // the last write failed
  bool given_up_ = false;              // `descriptor_` no longer names the file it named
};

}  // namespace korvel::logging::internal
