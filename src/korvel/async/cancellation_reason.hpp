// `cancellation_reason(cancel)`: how a failure report names a CancelledError that a part raised of
// its own while nothing cancelled its caller (`CancelMark::caller_cancelled()` is false): the
// error's message, or its class name when it has none.
//
//   korvel::async::CancelMark mark;
//   try {
//     co_await step();
//   } catch (const korvel::async::CancelledError& cancel) {
//     if (mark.caller_cancelled()) throw;  // the caller's cancel: pass it on
//     record_failure(korvel::async::cancellation_reason(cancel));
//   }
#pragma once

#include <string>

#include "korvel/async/cancelled_error.hpp"

namespace korvel::async {

inline std::string cancellation_reason(const CancelledError& cancel) {
  return cancel.message().empty() ? std::string(cancel.class_name()) : cancel.message();
}

}  // namespace korvel::async
