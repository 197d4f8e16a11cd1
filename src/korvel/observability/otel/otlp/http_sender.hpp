// Posts OTLP bodies from a worker thread, on a private event loop of that thread, with the
// retry rules receivers expect: 429, 502, 503, 504 and connection failures are retried with a
// back-off that doubles from one second (a positive Retry-After in seconds is the wait instead)
// while the time-out lasts, a back-off that would pass the deadline shortened for one last post
// within it; any other failing status drops the body with one warning naming the
// status and the URL (without its user information and query). Header values are never logged.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "korvel/async/task.hpp"

namespace korvel::observability::otel::internal {

struct OtlpSendOptions {
  std::string url{};
  std::vector<std::pair<std::string, std::string>> headers{};
  double timeout_ms = 30000;
};

// True when the receiver accepted the body. Must not be called on a thread running a loop.
bool post_otlp(const OtlpSendOptions& options, std::string body);

// The same exchange on the current loop, its waits and time-out in loop time.
async::Task<bool> send_otlp(OtlpSendOptions options, std::string body);

}  // namespace korvel::observability::otel::internal
