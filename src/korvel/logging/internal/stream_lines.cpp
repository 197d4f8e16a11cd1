#include "korvel/logging/internal/stream_lines.hpp"

#include <unistd.h>

#include <iostream>
#include <utility>

#include "korvel/host/internal/write_without_sigpipe.hpp"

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

bool StreamLines::may_write() {
  if (descriptor_ < 0) return true;  // the stream's own buffer decides where the bytes go
  if (given_up_) return false;
  if (!failed_) {
    if (!recorded_) named_ = file_identity_of(descriptor_);
    recorded_ = true;
    return true;
  }
  given_up_ = !named_ || file_identity_of(descriptor_) != named_;
  return !given_up_;
}

void StreamLines::write(std::string_view line) {
  if (!may_write()) {
    failures_.failed({});
    return;
  }
  stream_->clear();
  host::internal::SigpipeHeldBack held;
  *stream_ << line << '\n';
  stream_->flush();
  failed_ = stream_->fail();
  if (failed_) {
    held.discard_raised();
    failures_.failed({});
  } else {
    failures_.succeeded();
  }
}

}  // namespace korvel::logging::internal
