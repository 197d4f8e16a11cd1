#include "korvel/logging/internal/stream_lines.hpp"

#include <unistd.h>

#include <iostream>
#include <utility>

#include "korvel/host/internal/write_without_sigpipe.hpp"
#include "korvel/logging/internal/file_identity.hpp"

namespace korvel::logging::internal {

namespace {

int descriptor_of(const std::ostream* stream) {
  if (stream == &std::cout) return STDOUT_FILENO;
  if (stream == &std::cerr || stream == &std::clog) return STDERR_FILENO;
  return -1;
}

}  // namespace

StreamLines::StreamLines(std::shared_ptr<std::ostream> stream)
    : stream_(std::move(stream)),
      failures_(stream_.get() == &std::cout ? "standard output" : "a log stream"),
      descriptor_(descriptor_of(stream_.get())) {}

void StreamLines::write(std::string_view line) {
  if (given_up_) {
    failures_.failed({});
    return;
  }
  stream_->clear();
  host::internal::WriteSignalsHeldBack held(host::internal::WriteSignals::sigpipe_and_file_size);
  *stream_ << line << '\n';
  stream_->flush();
  if (stream_->fail()) {
    held.discard_raised();
    // A number that names nothing now was closed, and whatever the host opens next may take it.
    // A host's own stream (no number) decides through its buffer where the bytes go.
    given_up_ = descriptor_ >= 0 && !file_identity_of(descriptor_);
    failures_.failed({});
  } else {
    failures_.succeeded();
  }
}

}  // namespace korvel::logging::internal
