// Telling standard error when log lines stop reaching their destination. Not part of the
// interface.
#pragma once

#include <string>
#include <string_view>

namespace korvel::logging::internal {

// Says once on standard error that writes to one destination fail, at the first failed write of
// a spell; a write that succeeds ends the spell, so the next failure is told again. A log that
// loses its lines is never silent, and a disk that stays full does not flood standard error.
// Not locked: its owner serialises the calls.
class WriteFailureNotice {
 public:
  // `destination` names where the lines go, as the notice shows it ("the log file '/var/app.log'").
  explicit WriteFailureNotice(std::string destination) : destination_(std::move(destination)) {}

  void succeeded() noexcept { failing_ = false; }
  // `reason` is the system's word for the failure, or empty when none is known.
  void failed(std::string_view reason) noexcept;

 private:
  std::string destination_;
  bool failing_ = false;
};

}  // namespace korvel::logging::internal
