// The swarm's error family: `SwarmError` under `KorvelError`, and nine classes derived from it.
//
// `SwarmError` and five subclasses take the root error's message, code and details; four fix
// their code and build message and details from their arguments. A `SwarmError` may carry the
// error that caused it (`cause()`), as the configuration check does for a refused value.
//
//   try {
//     throw SwarmCapacityError("session namespace", 3);
//   } catch (const SwarmError& e) {
//     e.code();     // "SWARM_CAPACITY_EXCEEDED"
//     e.what();     // "swarm session namespace limit reached (3); release one first or ..."
//   }
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "korvel/errors/base.hpp"

namespace korvel::swarm::types {

class SwarmError : public KorvelError {
 public:
  using KorvelError::KorvelError;
  std::string_view class_name() const noexcept override { return "SwarmError"; }
  const std::type_info& named_class() const noexcept override { return typeid(SwarmError); }

  // The error this one was raised from; null when none.
  const std::exception_ptr& cause() const noexcept { return cause_; }
  void set_cause(std::exception_ptr cause) noexcept { cause_ = std::move(cause); }

 private:
  std::exception_ptr cause_;
};

// No organization `organization_id`. Code "ORGANIZATION_NOT_FOUND", details {"organization_id"}.
class OrganizationNotFoundError : public SwarmError {
 public:
  explicit OrganizationNotFoundError(std::string_view organization_id);
  std::string_view class_name() const noexcept override { return "OrganizationNotFoundError"; }
  const std::type_info& named_class() const noexcept override {
    return typeid(OrganizationNotFoundError);
  }
};

// No session `session_id`. Code "SESSION_NOT_FOUND", details {"session_id"}.
class SessionNotFoundError : public SwarmError {
 public:
  explicit SessionNotFoundError(std::string_view session_id);
  std::string_view class_name() const noexcept override { return "SessionNotFoundError"; }
  const std::type_info& named_class() const noexcept override {
    return typeid(SessionNotFoundError);
  }
};

KORVEL_DECLARE_ERROR(CommunicationError, SwarmError);
KORVEL_DECLARE_ERROR(ConsensusError, SwarmError);
KORVEL_DECLARE_ERROR(ConflictResolutionError, SwarmError);
KORVEL_DECLARE_ERROR(DistributionError, SwarmError);
KORVEL_DECLARE_ERROR(CollaborationError, SwarmError);

// A bounded store is full. Code "SWARM_CAPACITY_EXCEEDED", details {"resource", "limit"} with
// the limit as an integer.
class SwarmCapacityError : public SwarmError {
 public:
  SwarmCapacityError(std::string_view resource, std::int64_t limit);
  std::string_view class_name() const noexcept override { return "SwarmCapacityError"; }
  const std::type_info& named_class() const noexcept override { return typeid(SwarmCapacityError); }
};

// A refused operation. Code "SECURITY_VIOLATION", empty details.
class SecurityViolationError : public SwarmError {
 public:
  explicit SecurityViolationError(std::string message = "Security violation");
  std::string_view class_name() const noexcept override { return "SecurityViolationError"; }
  const std::type_info& named_class() const noexcept override {
    return typeid(SecurityViolationError);
  }
};

}  // namespace korvel::swarm::types
