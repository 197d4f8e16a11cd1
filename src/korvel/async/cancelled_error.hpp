// `CancelledError`: how a cancellation surfaces inside a task.
//
// `TaskHandle::cancel()` (or a time-out) makes the task's current or next suspension point throw
// CancelledError. It deliberately does not derive from std::exception, so "catch any ordinary
// error" (`catch (const std::exception&)`) never swallows a cancellation. Catch it by name only to
// clean up, then rethrow:
//
//   try {
//     co_await stream.read();
//   } catch (const korvel::async::CancelledError&) {
//     stream.abort();
//     throw;
//   }
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace korvel::async {

// Raised at a suspension point of a cancelled task. Not an std::exception.
class CancelledError final {
 public:
  CancelledError() = default;
  explicit CancelledError(std::string message) : message_(std::move(message)) {}

  const char* what() const noexcept { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }
  // Always "CancelledError": logs and results carry it as data like any other error's name.
  std::string_view class_name() const noexcept { return "CancelledError"; }

 private:
  std::string message_;
};

namespace internal {

// True inside a handler whose exception is a CancelledError; cheap (no rethrow).
bool handling_cancellation() noexcept;

// The CancelledError the runtime delivers: one object per thread, rethrown level by level rather
// than a new one per level and per awaiter.
const std::exception_ptr& shared_cancelled_error() noexcept;

}  // namespace internal

}  // namespace korvel::async
