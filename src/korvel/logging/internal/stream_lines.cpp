#include "korvel/logging/internal/stream_lines.hpp"

#include <iostream>
#include <utility>

#include "korvel/host/internal/write_without_sigpipe.hpp"

namespace korvel::logging::internal {

StreamLines::StreamLines(std::shared_ptr<std::ostream> stream)
    : stream_(std::move(stream)),
      failures_(stream_.get() == &std::cout ? "standard output" : "a log stream") {}

void StreamLines::write(std::string_view line) {
  stream_->clear();
  host::internal::SigpipeHeldBack held;
  *stream_ << line << '\n';
  stream_->flush();
  if (stream_->fail()) {
    held.discard_raised();
    failures_.failed({});
  } else {
    failures_.succeeded();
  }
}

}  // namespace korvel::logging::internal
