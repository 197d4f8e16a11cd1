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
  // A pipe whose reader has gone refuses the write; it never raises a signal.
  // Not locked: the owner serialises the calls.
  void write(std::string_view line);

 private:
  std::shared_ptr<std::ostream> stream_;
  WriteFailureNotice failures_;
};

}  // namespace korvel::logging::internal
